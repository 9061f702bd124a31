// The window's CPU at a 1 s tick, against a minimal Qt program with a 1 Hz label in the same
// run: all of them at once, offscreen, for SECONDS (default 60) after each has settled (its CPU
// below 5 % of a core over 2 s, at most 300 s: the history loaded). tarnovit runs the system
// started, a log line every 0.5 s whose readings change, in three forms: without a journal, with 90 days of journal
// and the chart closed, with 90 days and with 1 h, the chart open on the whole journal ([chart]
// range): the chart's cost must not grow with the history. The
// window's thread (the process's main thread) and the whole process, in % of one core, and each
// against the label's.
//
//   bench_window TARNOVIT TARNOVIT_SETTINGS BENCH_QT_LABEL [SECONDS]
#include "bench/BenchProgram.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

struct Program {
    const char* name;
    pid_t pid = -1;
    std::int64_t main0 = 0, all0 = 0, main1 = 0, all1 = 0;
};

double percent(std::int64_t ns, double seconds) { return 100.0 * static_cast<double>(ns) / (seconds * 1e9); }

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_window TARNOVIT TARNOVIT_SETTINGS BENCH_QT_LABEL [SECONDS]\n");
        return 2;
    }
    const std::string tarnovit = argv[1], settings = argv[2], label = argv[3];
    const int seconds = argc > 4 ? std::max(5, std::atoi(argv[4])) : 60;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tarnovit-bench-window-" + std::to_string(getpid()));
    const char* names[] = {"no journal", "90 days, chart closed", "90 days, chart open", "1 h, chart open"};
    std::vector<std::filesystem::path> dirs;
    for (int i = 0; i < 4; ++i) {
        dirs.push_back(root / std::to_string(i));
        std::filesystem::create_directories(dirs.back());
        if (!bench::write_settings(settings, dirs.back(), (dirs.back() / "keeper.log").string(), 1)) {
            std::fprintf(stderr, "bench_window: tarnovit-settings failed\n");
            return 1;
        }
    }
    const auto made = bench::make_journal(dirs[1] / "journal", 90 * 24);
    std::filesystem::copy(dirs[1] / "journal", dirs[2] / "journal");
    bench::make_journal(dirs[3] / "journal", 1);
    for (int i : {2, 3}) std::ofstream(dirs[i] / "tarnovit.conf") << "[chart]\nrange = journal\n";
    std::printf("journal: %zu records, %.0f MB in 90 daily files\n", made.first, static_cast<double>(made.second) / 1e6);

    std::atomic<bool> done{false};
    std::thread logger([&] {
        int n = 0;
        while (!done) {
            for (const auto& d : dirs)
                std::ofstream(d / "keeper.log", std::ios::app)
                    << "12:00:" << (n % 60 < 10 ? "0" : "") << n % 60
                    << "      70." << n % 10 << "      70.0      60." << n / 10 % 10 << "      25.0      20.0\r\n";
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::vector<Program> progs = {{"minimal Qt program, 1 Hz label"}, {names[0]}, {names[1]}, {names[2]}, {names[3]}};
    progs[0].pid = fork();
    if (progs[0].pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(label.c_str(), label.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    progs[1].pid = bench::start_tarnovit(tarnovit, dirs[0], {"--start", "--no-journal"});
    progs[2].pid = bench::start_tarnovit(tarnovit, dirs[1], {"--start"});
    progs[3].pid = bench::start_tarnovit(tarnovit, dirs[2], {"--start", "--chart"});
    progs[4].pid = bench::start_tarnovit(tarnovit, dirs[3], {"--start", "--chart"});

    // Settled: each below 5 % of a core over the last 2 s.
    const std::int64_t t_start = bench::mono_us();
    for (;;) {
        std::vector<std::int64_t> before;
        for (const Program& p : progs) before.push_back(bench::process_cpu_ns(p.pid));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        bool calm = true;
        for (std::size_t i = 0; i < progs.size(); ++i)
            if (percent(bench::process_cpu_ns(progs[i].pid) - before[i], 2) > 5) calm = false;
        if (calm || bench::mono_us() - t_start > 300'000'000) break;
    }
    std::printf("settled after %.0f s\n", static_cast<double>(bench::mono_us() - t_start) / 1e6);
    for (Program& p : progs) {
        p.main0 = bench::thread_cpu_ns(p.pid, p.pid);
        p.all0 = bench::process_cpu_ns(p.pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (Program& p : progs) {
        p.main1 = bench::thread_cpu_ns(p.pid, p.pid);
        p.all1 = bench::process_cpu_ns(p.pid);
    }
    // Resident and locked memory at the end (mlockall locks pages as they are touched).
    auto status_kb = [](pid_t pid, const char* key) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
        return 0L;
    };
    std::vector<std::pair<long, long>> memory;
    for (const Program& p : progs) memory.push_back({status_kb(p.pid, "VmRSS:"), status_kb(p.pid, "VmLck:")});
    done = true;
    logger.join();
    std::printf("\n%d s, %% of one core\n\n", seconds);
    std::printf("| program                          | window thread | / label | process | / label | RSS MB | VmLck MB |\n");
    std::printf("|----------------------------------|---------------|---------|---------|---------|--------|----------|\n");
    const double base_main = percent(progs[0].main1 - progs[0].main0, seconds);
    const double base_all = percent(progs[0].all1 - progs[0].all0, seconds);
    for (std::size_t i = 0; i < progs.size(); ++i) {
        const Program& p = progs[i];
        const double m = percent(p.main1 - p.main0, seconds), a = percent(p.all1 - p.all0, seconds);
        std::printf("| %-32s | %13.3f | %6.1fx | %7.3f | %6.1fx | %6.1f | %8.1f |\n", p.name, m, m / base_main, a,
                    a / base_all, memory[i].first / 1024.0, memory[i].second / 1024.0);
    }
    for (std::size_t i = 1; i < progs.size(); ++i) {
        const int code = bench::stop(progs[i].pid);
        if (code != 0) std::printf("%s: exit status %d\n", progs[i].name, code);
    }
    bench::stop(progs[0].pid);
    std::filesystem::remove_all(root);
    return 0;
}
