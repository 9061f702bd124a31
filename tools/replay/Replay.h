#pragma once
// A recorded log through the controller library in simulated time: what these settings would
// have done on that run. Every line reaches the log the controller reads at its own reading time
// (scaled by the logger's speed for an accelerated log); the ports are virtual, the launcher
// only counts restarts, and the log and the settings file the controller reads live in memory:
// nothing is written to the disk.

#include "tools/replay/LogFeed.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnovit {
class Controller;
class ControllerObserver;
class SimClock;
namespace acquisition { class ProgramLauncher; }
}

namespace tarnovit::replay {

struct Action;

struct ReplayConfig {
    std::string settings_file;  // zuduzad.log to start from; empty: the first-start defaults
    std::vector<std::pair<std::string, std::string>> sets;  // NAME=VALUE overrides, in order
    std::string mode = "liquid";  // liquid, par or SHIM (the program starts with liquid); empty: no click
    std::optional<std::int64_t> start_at;  // log time of "Старт системы"; default the first line fed
    std::optional<std::int64_t> from, to;  // feed only the lines of this span of log time
    // After a stop, press "Старт системы" again this many seconds of log time later (0: never).
    std::int64_t restart_after_s = 0;
    bool start = true;           // false: never press "Старт системы" (a stopped controller)
    double log_speed = 1.0;      // log seconds per real second (the logger's --speed)
    std::string codepage = "WINDOWS-1251";
    char decimal_sep = '.';
    // A tarnovit.conf whose [readings] and [pressure] the run uses (empty: their defaults), so
    // that a log with the pressure field replays with the thresholds' correction it had.
    std::string conf_file;
    // Each action as it happens (the report keeps only the first `keep_actions` of them).
    std::function<void(const Action&)> on_action;
    std::size_t keep_actions = 65536;
    // The logger restarts' outcomes (nullptr: every restart succeeds).
    acquisition::ProgramLauncher* launcher = nullptr;
    // Events of the operator and the host at their own times: called before the run goes on to
    // controller time `until_ms`, it runs the controller up to each event's time and then the event.
    std::function<void(Controller&, SimClock&, std::int64_t until_ms)> events;
};

struct Action {
    std::int64_t log_ms = 0;
    std::string rule;    // the decision's rule: "valve_open", "stop_tank", ...
    std::string reason;  // its text
    int row = 0;         // a stop's reading row (1..4) it was decided on, 0: none in particular
};

// One tick as it was seen: readings of the four rows (nullopt: inactive or no number), the
// thresholds in degrees, and the outputs. The outputs, restarts and starts count from the
// previous sample on, so that a lift move shorter than a tick is not lost.
struct TickSample {
    std::int64_t log_ms = 0;
    std::optional<double> reading[5];    // 1..4
    double threshold[6] = {};            // V(1)..V(5) / 10, as compared (the pressure's correction)
    double tolerance = 0;                // dopusk / 10: above threshold + tolerance the share pauses
    bool valve_open = false;
    bool lift_up = false, lift_down = false;  // a lift move under way
    bool coil = false;                   // the coil cooling's pin high
    bool coil_bound = false;             // a pin carries the coil cooling
    bool restart = false;                // the watchdog restarted the logger
    bool start = false;                  // "Старт системы" pressed
};

// A span of log time in which no line came for longer than the watchdog tolerates.
struct LogGap {
    std::int64_t from_ms = 0, to_ms = 0;  // the lines before and after it
};

struct ReplaySummary {
    std::int64_t first_log_ms = 0, last_log_ms = 0;
    std::size_t lines = 0, ticks = 0;
    std::int64_t running_ms = 0;      // log time with the system running
    std::int64_t valve_open_ms = 0;   // log time with the valve open while running
    int lift_moves = 0, cooling_pulses = 0, coil_switches = 0, restarts = 0;
    int system_starts = 0;            // "Старт системы" pressed, the first included
    std::vector<Action> stops;        // every system stop, with its reason
    std::vector<Action> actions;      // every actuator change and stop, in order: the first keep_actions
    std::size_t actions_total = 0;    // all of them
    // The ticks thinned to at most a few thousand columns of the picture, each column giving
    // its lowest and its highest reading of every row (two samples), its last thresholds and
    // whether the valve was open in it: as many whatever the run's length.
    std::vector<TickSample> samples;
    // The log's silences, joined where less than a column lies between two, and the silence
    // counted as one (log ms): the watchdog's tolerated bad ticks and one more.
    std::vector<LogGap> gaps;
    std::int64_t gap_ms = 0;
    FeedStats feed;
};

// Progress: lines fed so far of the total.
using Progress = std::function<void(std::size_t fed, std::size_t total)>;

// The next line of the log; false at its end (or when it cannot be read further: the caller
// tells that apart).
using LineSource = std::function<bool(FeedLine&)>;

// False with `error` (for the operator) when the run cannot be set up: a settings file that
// cannot be read, an unknown field or a value it does not take.
// `extra` observes the run's controller as well; `created` is told that controller once it exists
// (the journal's recorder needs it), with the log time of its clock's 0.
// `progress` counts lines of `total` (0: not known).
bool run_replay(const LineSource& next, const ReplayConfig& config, ReplaySummary& out, std::string& error,
                const Progress& progress = {}, std::size_t total = 0, ControllerObserver* extra = nullptr,
                const std::function<void(const Controller&, std::int64_t first_log_ms)>& created = {});
bool run_replay(const std::vector<FeedLine>& lines, const ReplayConfig& config, ReplaySummary& out,
                std::string& error, const Progress& progress = {}, ControllerObserver* extra = nullptr,
                const std::function<void(const Controller&, std::int64_t first_log_ms)>& created = {});

// Keeps the picture's share of a run's ticks: at most kMaxColumns columns of log time, each
// twice as wide as needed once there would be more.
class SampleThinner {
public:
    static constexpr std::size_t kMaxColumns = 2048;
    void add(const TickSample& x);
    // A silence of the log from one line to the next; joined to the previous one when less than
    // a column lies between them.
    void add_gap(const LogGap& g);
    std::vector<TickSample> samples() const;
    const std::vector<LogGap>& gaps() const { return gaps_; }

private:
    struct Column {
        std::int64_t index = 0, t0 = 0;
        std::size_t ticks = 0;
        TickSample lo, hi;
    };
    void halve();
    void join_gaps();
    std::vector<Column> columns_;
    std::vector<LogGap> gaps_;
    std::int64_t origin_ = -1, width_ = 1000, gap_join_ = 1000;
};

// The first action where two runs differ (rule, or time by more than `tolerance_ms`); nullopt
// when they agree. `index` is its position in the shorter list of actions.
struct Difference {
    std::size_t index = 0;
    std::optional<Action> a, b;
};
std::optional<Difference> first_difference(const ReplaySummary& a, const ReplaySummary& b,
                                           std::int64_t tolerance_ms = 0);
// Where the two runs part: the earlier of the difference's two actions.
inline const Action& parting(const Difference& d) {
    return !d.b || (d.a && d.a->log_ms <= d.b->log_ms) ? *d.a : *d.b;
}

} // namespace tarnovit::replay
