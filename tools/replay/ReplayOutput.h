#pragma once
// What tarnovit-replay prints and draws of a run.

#include "tools/replay/Replay.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace tarnovit::replay {

void print_summary(std::ostream& out, const std::string& log_path, const ReplayConfig& config, const ReplaySummary& s);
void print_comparison(std::ostream& out, const std::string& log_path, const std::string& settings_a,
                      const std::string& settings_b, const ReplaySummary& a, const ReplaySummary& b);

bool plot_format_known(const std::string& path);
// Readings and thresholds over the run, the valve's open spans as bands, the stops as marks.
// With `b` (a comparison), its valve spans as a second band in the lower half, its thresholds
// where they differ, its stops, and a mark where the two runs' actions part.
bool write_plot(const std::string& path, const ReplaySummary& s, std::string& error, const ReplaySummary* b = nullptr);

// The run journal of the replay, in the controller's own journal format, in one file. Its wall
// times are the log's times on the days the log spans, the last of them `last_day_midnight_ms`
// (local midnight, Unix ms; the day the log was last written).
class JournalOutput {
public:
    JournalOutput();
    ~JournalOutput();
    bool open(const std::string& path, std::int64_t last_day_midnight_ms, std::string& error);
    // nullptr when no journal was asked for.
    ControllerObserver* observer();
    // Tells the recorder the run's controller and how its clock maps onto the log's time.
    void attach(const Controller& c, std::int64_t first_log_ms, double log_speed, int days);
    // False with `error` when a line could not be written.
    bool close(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnovit::replay
