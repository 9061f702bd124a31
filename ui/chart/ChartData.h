#pragma once
// What the chart keeps of the journal, in a form whose drawing cost is bounded by the plot's
// pixels, not by the length of the run: every tick at full resolution, and beside it min/max
// buckets of 1 min, 16 min and 4 h 16 min. A view of any range picks the coarsest level whose
// bucket still fits in a pixel column and walks at most a few dozen items per column. Older days
// that a range asks for later are kept in the buckets only. A program that runs for months keeps
// the ticks of two days and the buckets of 100 days: what it holds does not grow with the run.
//
// Channels 0..4 are the journal's reading columns 1..5 (the log's sensor columns), 5..9 the
// thresholds V(1)..V(5). A value that was not read is NaN and breaks the line; so does a gap in
// the ticks (the program down, the journal not written).

#include "journal/Record.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnovit::ui::chart {

constexpr int kChannels = 10;
constexpr int kThresholdChannel = 5;  // channel of V(1)

struct Span {
    std::int64_t from_ms = 0, to_ms = 0;  // Unix ms; an open span ends at the newest record
    bool open = false;
};
struct Stop {
    std::int64_t at_ms = 0;
    std::string rule, reason;
};
// Time without ticks: from the last tick before it to the first after it.
struct Gap {
    std::int64_t from_ms = 0, to_ms = 0;
    bool restart = false;  // the program started anew across it
};

// A point of a thinned series; a NaN value is a break in the line.
struct Point {
    std::int64_t t = 0;
    float v = 0;
};

class ChartData {
public:
    ChartData();

    // Records in time order. `buckets_only`: an older day, kept in the buckets alone.
    void add(const journal::Record& r, bool buckets_only = false);
    // An older stretch (every item before this one's first) put in front of this one.
    void prepend(ChartData&& older);

    bool empty() const { return !any_; }
    std::int64_t first_ms() const { return first_ms_; }
    std::int64_t last_ms() const { return last_ms_; }
    // The last system start, 0 when the data hold none; whether the first record shows a run.
    std::int64_t run_start_ms() const { return run_start_ms_; }
    bool began_running() const { return began_running_; }
    bool running() const { return running_; }
    bool has_channel(int ch) const { return seen_[ch]; }
    std::size_t ticks() const { return ticks_; }
    std::size_t ticks_kept_in_full() const { return t_.size(); }

    const std::vector<Span>& spans() const { return spans_; }
    const std::vector<Stop>& stops() const { return stops_; }
    const std::vector<Gap>& gaps() const { return gaps_; }

    // The channel over [from, to] thinned to `columns` pixel columns: per column at most two
    // points, its lowest and its highest value in the order they came; a NaN point where the
    // line breaks (a gap, a value not read).
    std::vector<Point> thin(int ch, std::int64_t from, std::int64_t to, int columns) const;

private:
    struct Bucket {
        std::int64_t t0 = 0, t1 = 0;
        std::array<float, kChannels> lo{}, hi{};
        std::array<std::int64_t, kChannels> t_lo{}, t_hi{};
        std::uint16_t valid = 0;  // bit per channel: a value was read in the bucket
    };
    struct Level {
        std::int64_t bucket_ms;
        std::vector<Bucket> b;
    };
    void add_tick(std::int64_t t, const std::array<float, kChannels>& v, bool buckets_only);
    void forget_before(std::int64_t t);
    void close_open_span();

    bool any_ = false;
    std::int64_t first_ms_ = 0, last_ms_ = 0, run_start_ms_ = 0;
    std::int64_t last_tick_ms_ = 0, last_mono_ms_ = -1, step_ms_ = 1000;
    bool began_running_ = false, running_ = false, after_gap_ = false;
    std::size_t ticks_ = 0;
    std::array<bool, kChannels> seen_{};
    // Level 0 is the ticks themselves: times and values apart, for a quick search by time.
    std::vector<std::int64_t> t_;
    std::vector<std::array<float, kChannels>> v_;
    std::int64_t raw_from_ = 0;  // the first tick kept at full resolution
    bool raw_whole_ = true;      // no tick older than raw_from_ was ever taken (cut, or buckets only)
    std::vector<Level> levels_;
    std::vector<Span> spans_;
    std::vector<Stop> stops_;
    std::vector<Gap> gaps_;
};

// Ticks further apart than this are a gap: 30 s, or five tick steps where the tick is slower.
std::int64_t gap_after(std::int64_t step_ms);

} // namespace tarnovit::ui::chart
