#pragma once
// Reading the run journal back: whole lines only, the tick and event records apart from the
// input lines. A last line without its LF (the writer was
// cut off mid-line) is skipped, and so is any line whose check fails.

#include "journal/Record.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::journal {

struct ReadResult {
    std::vector<Record> records;
    // The input lines, and for each the number of records before it: where it stood among them.
    std::vector<Input> inputs;
    std::vector<std::size_t> input_at;
    int bad_lines = 0;       // lines that are not whole records (the header not counted)
    bool torn_tail = false;  // the text ended inside a line
};

ReadResult read_text(std::string_view text);
// A file that cannot be read gives no records and `error` set.
ReadResult read_file(const std::string& path, std::string& error);

// The daily files ("YYYY-MM-DD.csv") of a journal directory, oldest first, as paths.
std::vector<std::string> journal_files(const std::string& dir);
// `more` after `out`: a later file's lines after an earlier one's.
void append(ReadResult& out, ReadResult&& more);
// The records of the last `days` daily files, in order.
ReadResult read_recent(const std::string& dir, int days, std::string& error);

} // namespace tarnovit::journal
