#pragma once
// Reading the settings file line by line, and replacing it as a whole, over a FileOps.

#include "settings/FileOps.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::settings {

// Longest line taken from the file; a longer one is a line that does not convert. A path is at
// most 4096 bytes, so no value the controller writes comes near it.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// The lines of an open file, read as they are asked for: the re-read of an unchanged file reads
// no more than its first chunk. A line ends at CR LF, at CR or at LF; the end is not part of it.
class LineReader {
public:
    LineReader(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
    // The next line; nullopt at the end of the file or after a read failure (see error()).
    // `whole` is false for a line longer than kMaxLineBytes, whose text is cut.
    std::optional<std::string> next(bool& whole);
    int error() const { return error_; }

private:
    bool fill();

    FileOps& ops_;
    int fd_;
    std::vector<char> buf_ = std::vector<char>(4096);
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    bool after_cr_ = false;  // the last line ended at a CR: an LF right after it belongs to it
    int error_ = 0;
};

// An open file that is closed when it goes out of scope.
class OpenFile {
public:
    OpenFile(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ops_.close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    // Closes now and reports how it went.
    int close() {
        int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? ops_.close(fd) : 0;
    }

private:
    FileOps& ops_;
    int fd_;
};

struct WriteFailure {
    std::string step;  // what did not work, for the operator: "ошибка записи", ...
    int err = 0;       // errno
};

// The temporary file a save writes before it replaces the settings file.
std::string temporary_path(const std::string& path);

// Writes `bytes` into a temporary file beside `path`, forces it onto the disk and renames it
// over `path`. When any step fails, `path` is as it was and the temporary file is removed.
std::optional<WriteFailure> replace_file(FileOps& ops, const std::string& path, std::string_view bytes);

} // namespace tarnovit::settings
