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

// What the controller took in from outside, in an "input" line of its own, so that a run can be
// replayed from its journal exactly: the log line each tick read, the operator's clicks, scales
// and typed texts, a stop asked for over the network, the final stop, a logger restart's outcome,
// the settings file as the window's creation found it. An input line's layout:
//
//   time,mono_ms,input,what,name,value,check
//
// `value` holds any bytes: every byte below 0x20, 0x7F and above, '%', ',' and '"' is written as
// %XX, so the field is plain ASCII and never quoted. The tick and event lines are as before.
struct Input {
    std::int64_t wall_ms = 0;
    int utc_offset_s = 0;
    std::int64_t mono_ms = 0;
    std::string what;   // see the names in Recorder.h
    std::string name;   // the control, field or detail; plain text
    std::string value;  // any bytes

    bool operator==(const Input&) const = default;
};

// The input as one line, LF included.
std::string format_input_line(const Input& in);
// A line without its LF; nullopt for anything but a whole, intact input line.
std::optional<Input> parse_input_line(std::string_view line);
// %XX for the bytes an input's value cannot hold as they are, and back (nullopt: a bad escape).
std::string escape_bytes(std::string_view bytes);
std::optional<std::string> unescape_bytes(std::string_view text);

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
