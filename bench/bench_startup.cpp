// Time from exec to the first port write, with no journal and with an hour, a day and 90 days
// of journal at a 1 s tick: the stop image must not wait for the history. The virtual port's
// CLOCK_MONOTONIC timestamp of its first record against the instant before fork. Each case runs
// RUNS times (default 5); the median and the worst, and the median against the one without a
// journal.
//
//   bench_startup TARNOVIT TARNOVIT_SETTINGS [RUNS]
#include "bench/BenchProgram.h"
#include "bench/BenchUtil.h"
#include "port/drivers/VirtualPortFile.h"

#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup TARNOVIT TARNOVIT_SETTINGS [RUNS]\n");
        return 2;
    }
    const std::string tarnovit = argv[1], settings = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tarnovit-bench-startup-" + std::to_string(getpid()));
    struct Case {
        const char* name;
        double hours;  // 0: --no-journal and no journal directory
    };
    const Case cases[] = {{"no journal", 0}, {"1 h", 1}, {"24 h", 24}, {"90 days", 90 * 24}};
    std::printf("exec to the first port write, ms (%d runs each; journal at a 1 s tick)\n\n", runs);
    std::printf("| journal    | records    | MB     | files | median | worst  | / none |\n");
    std::printf("|------------|------------|--------|-------|--------|--------|--------|\n");
    double none = 0, worst_ratio = 0, worst_median = 0;
    for (const Case& c : cases) {
        const std::filesystem::path dir = root / std::to_string(static_cast<int>(c.hours));
        std::filesystem::create_directories(dir);
        if (!bench::write_settings(settings, dir, (dir / "keeper.log").string(), 1)) {
            std::fprintf(stderr, "bench_startup: tarnovit-settings failed\n");
            return 1;
        }
        std::pair<std::size_t, std::size_t> made{0, 0};
        std::size_t files = 0;
        if (c.hours > 0) {
            made = bench::make_journal(dir / "journal", c.hours);
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "journal")) ++files;
        }
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            std::filesystem::remove(dir / "port");
            const std::int64_t t0 = bench::mono_us();
            const pid_t pid = bench::start_tarnovit(tarnovit, dir, c.hours > 0 ? std::vector<std::string>{}
                                                                            : std::vector<std::string>{"--no-journal"});
            std::int64_t first = -1;
            while (bench::mono_us() - t0 < 600'000'000) {
                const auto recs = tarnovit::port::read_records((dir / "port").string());
                if (!recs.empty()) {
                    first = recs.front().us;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // Let the history load as it would, then end the program as a service manager does.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            bench::stop(pid);
            if (first < 0) {
                std::fprintf(stderr, "bench_startup: no port write within 600 s (%s)\n", c.name);
                return 1;
            }
            ms.push_back(static_cast<double>(first - t0) / 1000.0);
        }
        const double med = bench::median(ms);
        if (c.hours == 0) none = med;
        const double ratio = none > 0 ? med / none : 1;
        worst_ratio = std::max(worst_ratio, ratio);
        worst_median = std::max(worst_median, med);
        std::printf("| %-10s | %10zu | %6.1f | %5zu | %6.1f | %6.1f | %5.2fx |\n", c.name, made.first,
                    static_cast<double>(made.second) / 1e6, files, med, *std::max_element(ms.begin(), ms.end()), ratio);
        std::fflush(stdout);
        std::filesystem::remove_all(dir);
    }
    std::printf("\nworst median / median without journal: %.2fx; worst median %.1f ms\n", worst_ratio, worst_median);
    std::filesystem::remove_all(root);
    return 0;
}
