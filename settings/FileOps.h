#pragma once
// The file system as the settings file sees it. Everything the load, the save and the re-read do
// with files goes through this interface, so that a test can fail any step (an open, the write
// at a given byte, the flush, the rename) and check that the settings file stays whole.
// ControllerServices::settings_file_ops == nullptr means PosixFileOps.

#include <cstddef>
#include <string>

namespace tarnovit::settings {

// Returned by open_read for a path that exists but is no regular file (a directory, a FIFO):
// reading it could block the tick or return nothing useful.
constexpr int kNotRegularFile = -1;

class FileOps {
public:
    virtual ~FileOps() = default;

    // Every call returns 0 on success, else the errno value of its failure (or kNotRegularFile).

    // Opens a regular file for reading without ever blocking on it, and never through a symlink
    // in its own place (ELOOP).
    virtual int open_read(const std::string& path, int& fd) = 0;
    // Why the open file may not steer the controller (core/TrustedFile.h); empty when it may.
    virtual std::string distrust(int /*fd*/, const std::string& /*path*/) { return {}; }
    // Reads up to n bytes; got == 0 at the end of the file.
    virtual int read(int fd, char* buf, std::size_t n, std::size_t& got) = 0;
    // Creates `path`, which must not exist yet, for writing, without group or other write
    // whatever the umask. When `like` exists the new file takes its permission bits but those,
    // so that replacing a file keeps what the operator set.
    virtual int create_new(const std::string& path, const std::string& like, int& fd) = 0;
    // Writes up to n bytes; may write fewer (written < n) without failing.
    virtual int write(int fd, const char* buf, std::size_t n, std::size_t& written) = 0;
    // Forces what was written onto the disk.
    virtual int sync(int fd) = 0;
    virtual int close(int fd) = 0;
    // Replaces `to` by `from` in one step: a reader sees the old file or the new one.
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int remove(const std::string& path) = 0;
};

class PosixFileOps final : public FileOps {
public:
    int open_read(const std::string& path, int& fd) override;
    std::string distrust(int fd, const std::string& path) override;
    int read(int fd, char* buf, std::size_t n, std::size_t& got) override;
    int create_new(const std::string& path, const std::string& like, int& fd) override;
    int write(int fd, const char* buf, std::size_t n, std::size_t& written) override;
    int sync(int fd) override;
    int close(int fd) override;
    int rename(const std::string& from, const std::string& to) override;
    int remove(const std::string& path) override;
};

} // namespace tarnovit::settings
