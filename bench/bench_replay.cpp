// Replay speed.
//   bench_replay [HOURS]          a log of HOURS hours (default 24) at one line a second, in memory,
//                                 replayed at a 1 s tick through the controller with the demo's
//                                 roles and thresholds: lines a second and the ratio to splitting
//                                 the same text into lines once
//   bench_replay --program BIN [HOURS]
//                                 the same log in a file through the program BIN (tarnovit-replay),
//                                 as a tuner runs it, without and with --plot (PNG and SVG): the
//                                 median of three runs each, lines a second and the ratio to
//                                 reading the file once
//   bench_replay --long [DAYS]    a generated log of DAYS days (default 14) in a file, streamed:
//                                 lines a second, the ratio to reading the file once, and the
//                                 peak memory (getrusage maxrss) after one day and after all

#include "tools/replay/LogFeed.h"
#include "tools/replay/LogStream.h"
#include "tools/replay/Replay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarnovit::replay;

ReplayConfig bench_config() {
    ReplayConfig config;
    config.sets = {{"kub(3)", "True"}, {"V(1)", "784"}, {"V(2)", "786"}, {"V(3)", "900"}, {"Interval", "1"},
                   {"Inter", "1"}, {"ps(1)", "True"}, {"pf(2)", "True"}, {"ss(3)", "True"}, {"lu(4)", "True"},
                   {"ld(5)", "True"}, {"zm(6)", "True"}, {"puls(7)", "True"}};
    return config;
}

// Line i of a column's log at one line a second, `span` seconds in all: heating for an hour, then
// the packing wanders about its threshold while the tank climbs towards its limit, crossing it
// in the last hour of each day. It starts at 06:00 and runs over midnight.
int day_line(char* out, std::size_t size, long i, long span) {
    const long in_day = i % 86400;
    const double heat = std::min(1.0, in_day / 3600.0);
    const double packing = 20 + heat * 58.3 + 0.5 * std::sin(i / 97.0) + 0.2 * std::sin(i / 7.0);
    const double tank = 20 + heat * 60 + 10.5 * in_day / static_cast<double>(std::min(span, 86400L));
    const long t = (6 * 3600 + i) % 86400;
    return std::snprintf(out, size, "%02ld:%02ld:%02ld %9.1f %9.1f %9.1f %9.1f %9.1f\r\n", t / 3600, t / 60 % 60,
                         t % 60, packing - 2, packing, tank, 25.0, 15.0);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A directory of this run's own, removed at the end.
struct BenchDir {
    std::string path = (std::filesystem::temp_directory_path() / "bench_replay_XXXXXX").string();
    bool ok = ::mkdtemp(path.data()) != nullptr;
    ~BenchDir() {
        std::error_code ec;
        if (ok) std::filesystem::remove_all(path, ec);
    }
};

// Writes `seconds` lines of the log to `path`.
bool write_log(const std::string& path, long seconds) {
    std::ofstream out(path, std::ios::binary);
    char line[96];
    for (long i = 0; i < seconds; ++i) out.write(line, day_line(line, sizeof line, i, seconds));
    return static_cast<bool>(out);
}

// Lines of the file read once as the program's first pass reads them, and the time it took.
double read_once(const std::string& path, std::size_t& lines) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    LogStream scan;
    lines = 0;
    if (!scan.open(path, error)) return -1;
    FeedLine l;
    while (scan.next(l)) ++lines;
    return seconds_since(t0);
}

long maxrss_mb() {
    struct rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Days of a column at one line a second, one charge a day, written straight to a file.
int long_log(int days) {
    BenchDir dir;
    const std::string path = dir.path + "/keeper.log";
    if (!dir.ok || !write_log(path, days * 86400L)) return 1;
    const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::string error;
    std::size_t lines = 0;
    const double read_s = read_once(path, lines);
    if (read_s < 0) return 1;
    auto replay = [&](std::optional<std::int64_t> to, ReplaySummary& s) {
        LogStream stream;
        if (!stream.open(path, error)) return -1.0;
        ReplayConfig config = bench_config();
        config.to = to;
        config.restart_after_s = 3600;  // each day's charge replayed, not only the first
        const auto a = std::chrono::steady_clock::now();
        if (!run_replay([&](FeedLine& l) { return stream.next(l); }, config, s, error)) return -1.0;
        return seconds_since(a);
    };
    ReplaySummary one, all;
    const double one_s = replay(std::int64_t{86'400'000}, one);
    const long rss_one = maxrss_mb();
    const double all_s = replay(std::nullopt, all);
    const long rss_all = maxrss_mb();
    if (one_s < 0 || all_s < 0) {
        std::fprintf(stderr, "bench_replay: %s\n", error.c_str());
        return 1;
    }
    std::printf("long log: %d days, %zu lines, %.0f MB; read once %.2f s\n", days, lines, mb, read_s);
    std::printf("replay of one day: %.2f s, peak memory %ld MB\n", one_s, rss_one);
    std::printf("replay of %d days: %.2f s (%.0f lines/s, %.1fx the time of reading the file once), "
                "%d starts, %zu stops, %zu plot samples; peak memory %ld MB (%+ld MB over one day)\n",
                days, all_s, lines / all_s, all_s / read_s, all.system_starts, all.stops.size(), all.samples.size(),
                rss_all, rss_all - rss_one);
    return 0;
}

// Runs `argv` with its output thrown away; its wall time, or -1 when it failed.
double timed_run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double s = seconds_since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double median_of_three(const std::vector<std::string>& args) {
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) {
        const double s = timed_run(args);
        if (s < 0) return -1;
        t.push_back(s);
    }
    std::sort(t.begin(), t.end());
    return t[1];
}

// The program on a log file, as a tuner runs it: without a picture, with a PNG and with an SVG.
int program(const std::string& bin, int hours) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    BenchDir dir;
    const std::string path = dir.path + "/keeper.log";
    if (!dir.ok || !write_log(path, hours * 3600L)) return 1;
    std::size_t lines = 0;
    const double read_s = read_once(path, lines);
    if (read_s < 0) return 1;
    std::vector<std::string> args = {bin, path};
    for (const auto& [name, value] : bench_config().sets) {
        args.push_back("--set");
        args.push_back(name + "=" + value);
    }
    std::printf("program on a log of %d h: %zu lines, %.1f MB, read once %.3f s\n", hours, lines,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6, read_s);
    double plain = 0;
    for (const char* plot : {"", "png", "svg"}) {
        std::vector<std::string> run = args;
        if (*plot) {
            run.push_back("--plot");
            run.push_back(dir.path + "/day." + plot);
        }
        const double s = median_of_three(run);
        if (s < 0) {
            std::fprintf(stderr, "bench_replay: %s failed\n", bin.c_str());
            return 1;
        }
        if (!*plot) plain = s;
        std::printf("  %-12s %.2f s, %.0f lines/s, %.0fx the time of reading the file once", *plot ? plot : "no picture", s,
                    lines / s, s / read_s);
        if (*plot) std::printf(", %.2fx the run without a picture", s / plain);
        std::printf("\n");
    }
    std::printf("target: a day in under 1 s without a picture, with one within 2x of that\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--long") == 0) return long_log(argc > 2 ? std::atoi(argv[2]) : 14);
    if (argc > 2 && std::strcmp(argv[1], "--program") == 0) return program(argv[2], argc > 3 ? std::atoi(argv[3]) : 24);
    const int hours = argc > 1 ? std::atoi(argv[1]) : 24;
    const long seconds = hours * 3600L;
    std::string text;
    text.reserve(static_cast<std::size_t>(seconds) * 60);
    char line[96];
    for (long i = 0; i < seconds; ++i) text.append(line, day_line(line, sizeof line, i, seconds));
    FeedStats stats;
    const auto t0 = std::chrono::steady_clock::now();
    const auto lines = split_log(text, stats);
    const double split_s = seconds_since(t0);
    const ReplayConfig config = bench_config();
    ReplaySummary s;
    std::string error;
    const auto t1 = std::chrono::steady_clock::now();
    if (!run_replay(lines, config, s, error)) {
        std::fprintf(stderr, "bench_replay: %s\n", error.c_str());
        return 1;
    }
    const double replay_s = seconds_since(t1);
    std::printf("lines %zu over %d day(s), ticks %zu, valve changes and stops %zu, stops %zu\n", s.lines,
                stats.days, s.ticks, s.actions.size(), s.stops.size());
    std::printf("replay in memory: %.2f s for %d h of log (%.0f lines/s, %.0fx real time, %.0fx the time of "
                "splitting the text into lines once)\n",
                replay_s, hours, s.lines / replay_s, seconds / replay_s, replay_s / split_s);
    return 0;
}
