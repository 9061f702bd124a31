#pragma once
// A run replayed from the controller's journal: the log lines each tick read, fed so that the
// replayed tick reads the same line, and the operator's and the host's events and the logger
// restarts' outcomes at their recorded times. With the run's own settings the replay takes the
// decisions the journal holds, one for one; with --set it is a what-if from that run.

#include "journal/Reader.h"
#include "journal/Record.h"
#include "tools/replay/Replay.h"

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnovit::replay {

// One program run of a journal: from the window's creation to the next one.
struct JournalRun {
    std::vector<journal::Input> inputs;    // the first is the creation
    std::vector<journal::Record> records;  // its tick and event records
    // Log time (ms since local midnight of the run's first day) of controller time 0.
    std::int64_t log_origin_ms = 0;
    std::int64_t create_mono_ms = 0;
    int ticks_unread = 0;  // ticks whose log read failed
    std::int64_t log_ms(std::int64_t mono_ms) const { return log_origin_ms + mono_ms - create_mono_ms; }
};

// Whether the file begins with the journal's header line.
bool is_journal_file(const std::string& path);
// The runs of a journal file, oldest first; false with `error` when it cannot be read or holds
// no run with its creation recorded (a journal written before inputs were kept).
bool read_journal_runs(const std::string& path, std::vector<JournalRun>& runs, std::string& error);

// A decision as the journal keeps it, for the comparison of a replay with its run.
struct JournalDecision {
    std::int64_t log_ms = 0;
    std::string rule, reason;
};

class JournalReplay {
public:
    explicit JournalReplay(const JournalRun& run);
    ~JournalReplay();

    // The settings file the run's creation found, written to `path` (the replay copies it);
    // `found` false when there was none (a first start: the replay starts from the defaults too).
    bool write_settings(const std::string& path, bool& found, std::string& error) const;
    // Sets the replay up: the lines' source, the events, the restarts' outcomes, the code page
    // and separator the run had, no mode click and no start of its own (both are recorded).
    void configure(ReplayConfig& config);
    LineSource source();
    // Observes the replay's controller for the comparison; pass to run_replay as `extra`.
    ControllerObserver* observer();
    void attach(const Controller& c);

    const std::vector<JournalDecision>& recorded() const { return recorded_; }
    std::vector<JournalDecision> replayed() const;

private:
    struct Impl;
    const JournalRun& run_;
    std::vector<JournalDecision> recorded_;
    std::unique_ptr<Impl> impl_;
};

// The first decision where the replay parts from the recorded run (rule or reason; times may
// differ by a tick's lateness in the live run); nullopt when every one agrees.
struct DecisionDifference {
    std::size_t index = 0;
    std::optional<JournalDecision> recorded, replayed;
};
std::optional<DecisionDifference> first_difference(const std::vector<JournalDecision>& recorded,
                                                   const std::vector<JournalDecision>& replayed);
// The comparison's lines for the summary.
void print_journal_comparison(std::ostream& out, const std::vector<JournalDecision>& recorded,
                              const std::vector<JournalDecision>& replayed);

} // namespace tarnovit::replay
