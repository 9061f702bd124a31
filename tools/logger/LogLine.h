#pragma once
// One line of the temperature log in the fixed-width layout the controller reads.

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tarnovit::logger {

inline constexpr std::size_t column_count = 5;
inline constexpr std::size_t column_width = 9;

// A temperature in millidegrees Celsius, as the 1-wire driver reports it; empty when the sensor
// gave no trustworthy value.
using Reading = std::optional<long long>;
using Readings = std::array<Reading, column_count>;

// Nine characters, right-aligned, one decimal with a point, rounded half away from zero
// ("     78.1"). Nine blanks for an empty reading, and for one that does not fit in nine
// characters: an over-wide field would shift every later column.
std::string format_column(const Reading& millidegrees);

// "HH:MM:SS" of `when` in local time.
std::string format_clock(std::time_t when);

// Time at positions 1-8, a blank, then column k at positions 10k..10k+8 with a blank between
// columns, ended by CR LF: 58 characters and the terminator.
std::string format_log_line(std::string_view clock_text, const Readings& readings);

// The same line with the atmospheric pressure as a sixth field after the five columns: a
// blank, then positions 60-68 in the columns' format (hPa, one decimal), nine blanks when the
// pressure could not be read: 68 characters and the terminator. `milli_hpa` in thousandths of
// a hPa, as a column's value is in thousandths of a degree.
std::string format_log_line(std::string_view clock_text, const Readings& readings, const Reading& milli_hpa);

} // namespace tarnovit::logger
