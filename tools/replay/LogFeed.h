#pragma once
// A recorded logger log cut into the lines the controller would have met, each with the time at
// which the logger wrote it: its own reading time (HH:MM:SS in positions 1..8), carried over
// midnight. A line without a readable time, or with a time before the previous line's (a clock
// set back, a hand edit), is fed when the previous line was: as it stands, never reordered.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::replay {

struct FeedLine {
    std::int64_t log_ms = 0;  // ms since midnight of the log's first day; grows by 86 400 000 a day
    std::string bytes;        // the line with its terminator, exactly as recorded
};

struct FeedStats {
    std::size_t lines = 0;
    std::size_t untimed = 0;        // no readable reading time
    std::size_t out_of_order = 0;   // a time before the previous line's, not a new day
    int days = 1;                   // calendar days the log spans
};

// Lines end at CR LF or CR, as the controller reads them; a lone LF does not end a line. An
// unterminated last line is a line still being written: it is fed as it is, like the others.
std::vector<FeedLine> split_log(std::string_view text, FeedStats& stats);

// "HH:MM:SS" (blanks around it allowed) in ms; -1 when it is no time of day.
std::int64_t parse_time_of_day(std::string_view text);

// The log time for a report: "HH:MM:SS", with "+Nд " in front from the second day on.
std::string format_log_time(std::int64_t log_ms);

} // namespace tarnovit::replay
