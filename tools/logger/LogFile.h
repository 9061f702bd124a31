#pragma once
// The log as the logger writes it: opened for appending, locked against a second logger.

#include <string>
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

    // Appends the line with one write() so a reader sees it whole. A line that a failure cut
    // short, or an unterminated tail found at open, is ended with CR LF first, so the next
    // complete line never runs on from a fragment.
    bool append(std::string_view line, std::string& error);

private:
    std::string path_;
    int fd_ = -1;
    bool fragment_pending_ = false;
};

} // namespace tarnovit::logger
