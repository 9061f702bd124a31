#pragma once
// The log as the logger writes it: opened for appending, locked against a second logger.

#include <string>
#include <sys/types.h>
#include <string_view>

namespace tarnovit::logger {

class LogFile {
public:
    enum class OpenResult { ok, failed, locked_by_other };

    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // Opens or creates `path` for appending and takes an exclusive lock on it (flock, held until
    // the file is closed or the process ends, also when it is killed). A lock held by another
    // open of the same file, in this or another process, gives locked_by_other.
    OpenResult open(const std::string& path, std::string& error);

    // Whether the path now names another file than the one open (a log rotation renamed the log
    // away and created a fresh one, another logger created it), so that the next line belongs in
    // that file. A path that names no file gives false.
    bool path_moved() const;

    // Opens the path again (after SIGHUP or a move) and drops the old file once the new one is
    // locked. locked_by_other: another logger writes the file at the path now, and this one is
    // left over; failed: the old file stays open and `error` says why.
    OpenResult reopen(std::string& error);

    // Appends the line with one write() so a reader sees it whole. A line that a failure cut
    // short, or an unterminated tail found at open, is ended with CR LF first, so the next
    // complete line never runs on from a fragment.
    bool append(std::string_view line, std::string& error);

private:
    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool fragment_pending_ = false;
};

} // namespace tarnovit::logger
