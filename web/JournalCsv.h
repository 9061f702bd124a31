#pragma once
// /journal.csv from the run journal's daily files: the journal's own header and lines, from a
// time on, thinned to a number of tick lines for a phone's chart.

#include "web/Routes.h"

#include <cstddef>
#include <string>

namespace tarnovit::web {

// At most this many records in one answer; a longer span is refused (the page's thread would
// hold them all in memory at once).
constexpr std::size_t kJournalMaxRecords = 200000;

// The records of the daily files in `dir` at or after `query.from_ms`, in order. Every event
// line is kept; with `query.points` > 0 the tick lines are thinned evenly to about that many
// (the last one always kept). False with an operator text when the span is too long.
bool journal_csv(const std::string& dir, const JournalQuery& query, std::string& csv, std::string& error);

} // namespace tarnovit::web
