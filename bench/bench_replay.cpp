// Replay speed: a 24-hour log at one line a second (86 400 lines), replayed at a 1 s tick through
// the controller with the demo's roles and thresholds. Prints the wall time and the ratio of log
// time to wall time (the target: at least 8 600x, a day in under 10 s).
//   bench_replay [HOURS]          (default 24)
//   bench_replay --long [DAYS]    a generated log of DAYS days (default 14) in a file, streamed:
//                                 lines a second, the ratio to reading the file once, and the
//                                 peak memory (getrusage maxrss) after one day and after all

#include "tools/replay/LogFeed.h"
#include "tools/replay/LogStream.h"
#include "tools/replay/Replay.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace tarnovit::replay;

ReplayConfig bench_config() {
    ReplayConfig config;
    config.sets = {{"kub(3)", "True"}, {"V(1)", "784"}, {"V(2)", "786"}, {"V(3)", "900"}, {"Interval", "1"},
                   {"Inter", "1"}, {"ps(1)", "True"}, {"pf(2)", "True"}, {"ss(3)", "True"}, {"lu(4)", "True"},
                   {"ld(5)", "True"}, {"zm(6)", "True"}, {"puls(7)", "True"}};
    return config;
}

long maxrss_mb() {
    struct rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Days of a column at one line a second, one charge a day, written straight to a file.
int long_log(int days) {
    std::string dir = (std::filesystem::temp_directory_path() / "bench_replay_XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 1;
    const std::string path = dir + "/keeper.log";
    {
        std::ofstream out(path, std::ios::binary);
        char line[96];
        for (long i = 0; i < days * 86400L; ++i) {
            const long in_day = i % 86400;
            const double heat = std::min(1.0, in_day / 3600.0);
            const double packing = 20 + heat * 58.3 + 0.5 * std::sin(i / 97.0) + 0.2 * std::sin(i / 7.0);
            const double tank = 20 + heat * 60 + 10.5 * in_day / 86400.0;
            const long t = (6 * 3600 + i) % 86400;
            std::snprintf(line, sizeof line, "%02ld:%02ld:%02ld %9.1f %9.1f %9.1f %9.1f %9.1f\r\n", t / 3600, t / 60 % 60,
                          t % 60, packing - 2, packing, tank, 25.0, 15.0);
            out << line;
        }
    }
    const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::string error;
    // Reading the file once, as the replay's first pass does.
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t lines = 0;
    {
        LogStream scan;
        if (!scan.open(path, error)) return 1;
        FeedLine l;
        while (scan.next(l)) ++lines;
    }
    const double read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto replay = [&](std::optional<std::int64_t> to, ReplaySummary& s) {
        LogStream stream;
        if (!stream.open(path, error)) return -1.0;
        ReplayConfig config = bench_config();
        config.to = to;
        config.restart_after_s = 3600;  // each day's charge replayed, not only the first
        const auto a = std::chrono::steady_clock::now();
        if (!run_replay([&](FeedLine& l) { return stream.next(l); }, config, s, error)) return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    };
    ReplaySummary one, all;
    const double one_s = replay(std::int64_t{86'400'000}, one);
    const long rss_one = maxrss_mb();
    const double all_s = replay(std::nullopt, all);
    const long rss_all = maxrss_mb();
    std::filesystem::remove_all(dir);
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

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--long") == 0) return long_log(argc > 2 ? std::atoi(argv[2]) : 14);
    const int hours = argc > 1 ? std::atoi(argv[1]) : 24;
    const int seconds = hours * 3600;
    // A day of a column: heating for an hour, then the packing wanders about its threshold while
    // the tank climbs towards its limit, crossing it in the last hour.
    std::string text;
    text.reserve(static_cast<std::size_t>(seconds) * 60);
    char line[96];
    for (int i = 0; i < seconds; ++i) {
        const double heat = std::min(1.0, i / 3600.0);
        const double packing = 20 + heat * 58.3 + 0.5 * std::sin(i / 97.0) + 0.2 * std::sin(i / 7.0);
        const double tank = 20 + heat * 60 + 10.5 * i / seconds;
        const int t = (6 * 3600 + i) % 86400;  // starts at 06:00 and runs over midnight
        std::snprintf(line, sizeof line, "%02d:%02d:%02d %9.1f %9.1f %9.1f %9.1f %9.1f\r\n", t / 3600, t / 60 % 60,
                      t % 60, packing - 2, packing, tank, 25.0, 15.0);
        text += line;
    }
    FeedStats stats;
    const auto t0 = std::chrono::steady_clock::now();
    const auto lines = split_log(text, stats);
    const ReplayConfig config = bench_config();
    ReplaySummary s;
    std::string error;
    if (!run_replay(lines, config, s, error)) {
        std::fprintf(stderr, "bench_replay: %s\n", error.c_str());
        return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("lines %zu over %d day(s), ticks %zu, valve changes and stops %zu, stops %zu\n", s.lines,
                stats.days, s.ticks, s.actions.size(), s.stops.size());
    std::printf("replay: %.2f s for %d h of log: %.0fx real time (target >= 8600x, a day in < 10 s)\n", wall, hours,
                seconds / wall);
    return 0;
}
