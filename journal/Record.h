#pragma once
// One line of the run journal, its text form and back. See Columns.h for the layout.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnovit::journal {

struct Record {
    std::int64_t wall_ms = 0;   // Unix time, ms
    int utc_offset_s = 0;       // of the local time the line shows
    std::int64_t mono_ms = 0;
    bool event = false;         // false: a tick line
    std::array<std::string, 5> readings;
    std::array<std::string, 5> thresholds;
    int port = 0;
    std::string valve = "closed", lift = "stop", cooling = "off", system = "stop";
    std::string rule, reason, news;

    bool operator==(const Record&) const = default;
};

// The header line, LF included.
std::string header_line();
// The record as one line, LF included.
std::string format_line(const Record& r);
// A line without its LF; nullopt for anything but a whole, intact record (the header, a torn or
// garbled line, a wrong check).
std::optional<Record> parse_line(std::string_view line);

// "2026-12-22T06:10:36.123+03:00" and back; nullopt for any other form.
std::string format_time(std::int64_t wall_ms, int utc_offset_s);
std::optional<std::pair<std::int64_t, int>> parse_time(std::string_view text);
// The local date of a record, "YYYY-MM-DD": the name of its daily file without ".csv".
std::string local_date(const Record& r);
// Days since 1970-01-01 of a "YYYY-MM-DD" text; nullopt for any other form.
std::optional<std::int64_t> days_of_date(std::string_view date);

std::uint32_t crc32(std::string_view bytes);

} // namespace tarnovit::journal
