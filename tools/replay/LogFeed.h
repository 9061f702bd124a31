#pragma once
// A recorded logger log cut into the lines the controller would have met, each with the time at
// which it is fed: the logger's own reading time (HH:MM:SS in positions 1..8), carried over
// midnight, read as a stream in pieces of any size. A line without a readable time is fed when
// the previous line was. A clock set back (a hand edit, a zone's fall-back) feeds the lines after
// it at the cadence they were written, never a repeated hour in one instant; a step forward that
// matches a transition of the local zone is no gap; any other step forward stays a gap.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::replay {

struct FeedLine {
    // Feed time in ms since midnight of the log's first day (grows by 86 400 000 a day); -1 for
    // lines before the first readable time, which are fed with the first timed line.
    std::int64_t log_ms = 0;
    std::string bytes;   // the line with its terminator, exactly as recorded
    bool piece = false;  // the rest of an overlong previous line: fed with it, not a line of its own
};

// A step of the log's clock that the feed times do not follow.
struct ClockStep {
    std::int64_t at_ms = 0;    // feed time of the first line after it
    std::int64_t step_ms = 0;  // how far the written time jumped beyond its cadence (< 0: back)
    bool zone = false;         // it matches a transition of the local time zone
};

struct FeedStats {
    std::size_t lines = 0;
    std::size_t untimed = 0;        // no readable reading time
    std::size_t out_of_order = 0;   // a time before the previous line's, not a new day
    std::size_t clock_steps = 0;    // every step in `steps`, and those past its first 64
    std::vector<ClockStep> steps;
    std::size_t bytes = 0;
    bool any_cr = false;            // a CR seen: lines end as the controller ends them
    bool any_lf = false;
    int days = 1;                   // calendar days the log's written times span
};

// The change of the local zone's UTC offset, in seconds, during log day `day` (0: none).
using ZoneChange = std::function<int(int day)>;

// Lines end at CR LF or CR, as the controller reads them; a lone LF does not end a line. An
// unterminated last line is a line still being written: it is fed as it is, like the others. A
// line longer than a piece (1 MiB) comes in pieces, so that memory stays bounded by the piece.
class LogSplitter {
public:
    using Sink = std::function<void(FeedLine&&)>;
    explicit LogSplitter(ZoneChange zone = {}) : zone_(std::move(zone)) {}
    void feed(std::string_view chunk, const Sink& sink);
    void finish(const Sink& sink);
    const FeedStats& stats() const { return stats_; }

    static constexpr std::size_t kPiece = 1u << 20;

private:
    void emit(std::string_view content, std::string_view bytes, bool ends, const Sink& sink);
    std::int64_t timed(std::int64_t t);

    ZoneChange zone_;
    FeedStats stats_;
    std::string buf_;
    bool in_line_ = false;              // a piece of the current line went out already
    std::int64_t line_ms_ = -1;         // feed time of the current (pieced) line
    std::int64_t last_wall_ = -1;       // written time of the previous timed line, unwrapped
    std::int64_t last_feed_ = -1;       // its feed time
    std::int64_t cadence_ = 1000;       // the interval between the last two timed lines
    std::int64_t back_debt_ = 0;        // set back by hand and not yet set forward again
};

// The whole of a log at once (the lines before the first time take it).
std::vector<FeedLine> split_log(std::string_view text, FeedStats& stats, const ZoneChange& zone = {});

// "HH:MM:SS" (blanks around it allowed) in ms; -1 when it is no time of day.
std::int64_t parse_time_of_day(std::string_view text);

// The log time for a report: "HH:MM:SS", with "+Nд " in front from the second day on.
std::string format_log_time(std::int64_t log_ms);

// A place in a log given on the command line: "HH:MM:SS" (the first day), "+Nд HH:MM:SS" (also
// "+Nd"), or a date "YYYY-MM-DD[ HH:MM:SS]" ("T" between allowed), the log's days being counted
// back from the day it was last written.
struct LogPosition {
    bool dated = false;
    int day = 0;                    // undated: days from the first line
    int year = 0, month = 0, mday = 0;
    std::int64_t time_ms = 0;       // within its day
};
std::optional<LogPosition> parse_log_position(std::string_view text);

// A time zone name as --tz takes it: "UTC" or a zoneinfo path such as "Europe/Berlin" (letters,
// digits, "_+-" and "/" between parts, no "." part); whether the zone file exists is not asked.
bool zone_name_acceptable(std::string_view name);

// A sweep of a setting's values, "FROM..TO:STEP" (numbers, STEP > 0, FROM <= TO), as the texts
// to set, with as many decimals as the three have; nullopt when it is no sweep or gives more
// than 1000 values.
std::optional<std::vector<std::string>> parse_sweep(std::string_view text);

} // namespace tarnovit::replay
