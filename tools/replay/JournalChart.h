#pragma once
// The chart window on a journal, without a controller: `tarnovit-replay --chart JOURNAL`.

#include <string>

namespace tarnovit::ui {
class ChartWindow;
}

namespace tarnovit::replay {

// A journal file's records into the window, at once; a journal directory's daily files as the
// program's own chart reads them (the last two days, older ones when a range asks). False with
// `error` when the file cannot be read or holds no record.
bool load_journal_chart(ui::ChartWindow& window, const std::string& path, std::string& error);

// The window on the journal until it is closed; the exit code.
int show_journal_chart(const std::string& path);

} // namespace tarnovit::replay
