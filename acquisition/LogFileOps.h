#pragma once
// The file system as the log reader sees it: open, look at, read at an offset, close. The
// controller reads its log through this, so that a host which writes the log itself (the
// replay) can hand it over in memory. ControllerServices::log_file_ops == nullptr means
// PosixLogFileOps.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnovit::acquisition {

struct LogFileInfo {
    enum class Kind { Regular, Directory, Other };
    Kind kind = Kind::Regular;
    std::uint64_t size = 0;
};

class LogFileOps {
public:
    virtual ~LogFileOps() = default;

    // Every call returns 0 on success, else the errno value of its failure.

    // Opens for reading without ever blocking on the file (a FIFO in the log's place), following
    // a symlink: a logger's log is often reached through one.
    virtual int open_read(const std::string& path, int& fd) = 0;
    virtual int info(int fd, LogFileInfo& out) = 0;
    // Reads up to n bytes from `offset` on; got < n only at the end of the file.
    virtual int read_at(int fd, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) = 0;
    virtual void close(int fd) = 0;
};

class PosixLogFileOps final : public LogFileOps {
public:
    int open_read(const std::string& path, int& fd) override;
    int info(int fd, LogFileInfo& out) override;
    int read_at(int fd, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override;
    void close(int fd) override;
};

} // namespace tarnovit::acquisition
