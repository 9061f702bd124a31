#pragma once
// [journal] in tarnovit.conf:
//   enabled = true        write the journal (the command line's --no-journal turns it off)
//   dir = journal         relative to the working directory and inside it (no "..", no "/"
//                         first; symlinks on the way are not followed)
//   sync_seconds = 5      flush to disk at most this often (0..3600)
//   keep_days = 90        remove daily files older than this (0: keep all; up to 36500)

#include "journal/Writer.h"
#include "settings/TarnovitConf.h"

#include <string>
#include <vector>

namespace tarnovit::journal {

struct JournalConfig {
    bool enabled = true;
    WriterOptions writer;
};

// Whether `dir` names a place under the working directory: relative, and no ".." on the way.
bool inside_working_directory(const std::string& dir);

// Values of the wrong form or out of range keep their default and are told in `problems`.
JournalConfig journal_config(const settings::TarnovitConf& conf, std::vector<std::string>& problems);

} // namespace tarnovit::journal
