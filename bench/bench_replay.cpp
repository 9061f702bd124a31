// Replay speed: a 24-hour log at one line a second (86 400 lines), replayed at a 1 s tick through
// the controller with the demo's roles and thresholds. Prints the wall time and the ratio of log
// time to wall time (the target: at least 8 600x, a day in under 10 s).
//   bench_replay [HOURS]   (default 24)

#include "tools/replay/LogFeed.h"
#include "tools/replay/Replay.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace tarnovit::replay;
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
    ReplayConfig config;
    config.sets = {{"kub(3)", "True"}, {"V(1)", "784"}, {"V(2)", "786"}, {"V(3)", "900"}, {"Interval", "1"},
                   {"Inter", "1"}, {"ps(1)", "True"}, {"pf(2)", "True"}, {"ss(3)", "True"}, {"lu(4)", "True"},
                   {"ld(5)", "True"}, {"zm(6)", "True"}, {"puls(7)", "True"}};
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
