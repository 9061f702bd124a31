#pragma once
// Logs in memory, each only ever appended to, as a logger writes its file: for a host that feeds
// the controller a recorded log (the replay), where writing the file and reading it back every
// tick would cost more than everything else. Only the end of each log is held, enough for the
// reader's longest last line, so a log of any length costs a bounded amount of memory; the
// reader still sees the whole file's size.

#include "acquisition/LogFileOps.h"
#include "acquisition/LogReader.h"

#include <map>
#include <string>
#include <string_view>

namespace tarnovit::acquisition {

class MemoryLogFileOps final : public LogFileOps {
public:
    // `keep`: bytes of each log held at the least; never less than the reader may ask for.
    explicit MemoryLogFileOps(std::size_t keep = 4 * kLastLineBound);

    // An empty log at `path` (an existing one is emptied).
    void create(const std::string& path);
    // Appends to the log at `path`, creating it when there is none.
    void append(const std::string& path, std::string_view bytes);

    int open_read(const std::string& path, int& fd) override;
    int info(int fd, LogFileInfo& out) override;
    // EIO for bytes no longer held.
    int read_at(int fd, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override;
    void close(int fd) override;

private:
    struct Log {
        std::uint64_t dropped = 0;  // bytes before `tail` no longer held
        std::string tail;
        std::uint64_t size() const { return dropped + tail.size(); }
    };
    std::size_t keep_;
    std::map<std::string, Log, std::less<>> logs_;
    std::map<int, Log*> open_;
    int next_fd_ = 3;
};

} // namespace tarnovit::acquisition
