#pragma once
// The run journal's CSV layout: one header line, then one line per tick and one per actuator
// event. Every reader of the journal (the chart, the replay, the web page) takes the column
// order from here.
//
//   time      local wall time, ISO 8601 with milliseconds and UTC offset
//             ("2026-12-22T06:10:36.123+03:00")
//   mono_ms   the controller's monotonic clock, ms
//   kind      "tick" or "event"
//   reading1..reading5    the five sensor columns of the log line the last tick read, as read
//   threshold1..threshold5  V(1)..V(5) in degrees, point decimal
//   port      the port byte, 0..255 (bit i = pin(i))
//   valve     "open" / "closed"; lift "up" / "down" / "stop"; cooling "on" / "off";
//   system    "run" / "stop"
//   rule, reason   the decision of an event line (empty on tick lines)
//   news      the first line of the news panel
//   check     CRC-32 of the line up to the comma before it, 8 hex digits: a line cut short by a
//             power loss or filled with zeros by the file system never passes for a whole one
//
// Text fields are quoted as RFC 4180 says when they hold a comma or a quote; line breaks in
// texts are written as blanks, so that a record is always exactly one line ended by LF.

#include <array>
#include <string_view>

namespace tarnovit::journal {

enum Column : int {
    kTime,
    kMonoMs,
    kKind,
    kReading1,
    kThreshold1 = kReading1 + 5,
    kPort = kThreshold1 + 5,
    kValve,
    kLift,
    kCooling,
    kSystem,
    kRule,
    kReason,
    kNews,
    kCheck,
    kColumnCount
};

inline constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "time",       "mono_ms",    "kind",       "reading1",   "reading2", "reading3", "reading4",
    "reading5",   "threshold1", "threshold2", "threshold3", "threshold4", "threshold5", "port",
    "valve",      "lift",       "cooling",    "system",     "rule",     "reason",   "news",
    "check"};

} // namespace tarnovit::journal
