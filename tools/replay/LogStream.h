#pragma once
// A recorded log read from its file as a stream: a piece at a time, never the whole file in
// memory. It opens only a regular file that is no binary one, and tells a read that failed or
// came out shorter than the file was found to be.

#include "tools/replay/LogFeed.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tarnovit::replay {

class LogStream {
public:
    LogStream() = default;
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    // False with `error` (for the operator) when the file cannot be opened, is not a regular
    // file ("не обычный файл": a directory, a FIFO, a device) or has NUL bytes in its first
    // 64 KiB. `expect_bytes`: the size an earlier read found; a read that ends short of it fails.
    bool open(const std::string& path, std::string& error, ZoneChange zone = {}, std::size_t expect_bytes = 0);
    // The next line; false at the end or when the read failed (then failed() and error()).
    bool next(FeedLine& line);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // What was read so far (all of it once next() said false).
    const FeedStats& stats() const { return splitter_.stats(); }
    std::int64_t mtime() const { return mtime_; }  // the file's modification time, Unix seconds

private:
    int fd_ = -1;
    bool eof_ = false;
    std::size_t expect_ = 0;
    std::int64_t mtime_ = 0;
    std::string error_;
    LogSplitter splitter_;
    std::deque<FeedLine> ready_;
    std::vector<char> buf_;
};

} // namespace tarnovit::replay
