#include "tools/logger/LogFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::logger {
namespace {

std::string errno_text(int code)
{
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);
}

} // namespace

LogFile::~LogFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

LogFile::OpenResult LogFile::open(const std::string& path, std::string& error)
{
    path_ = path;
    // Non-blocking: a FIFO at the path would otherwise hold the open until a reader comes (and
    // the logger would not even see SIGTERM). Only a regular file is a log.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int code = errno;
        error = "не удалось открыть лог \"" + path + "\": "
                + (code == ENXIO ? std::string("не обычный файл") : errno_text(code));
        return OpenResult::failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "не удалось открыть лог \"" + path + "\": не обычный файл";
        return OpenResult::failed;
    }
    if (fd_ >= 0 && info.st_dev == dev_ && info.st_ino == ino_) {
        // Opened again, still the same file: the lock is ours already.
        ::close(fd);
        return OpenResult::ok;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) {
            error = "для лога \"" + path + "\" уже работает другой логгер";
            return OpenResult::locked_by_other;
        }
        error = "не удалось заблокировать лог \"" + path + "\": " + errno_text(code);
        return OpenResult::failed;
    }

    // The file is opened write-only; its last byte is read through a second descriptor.
    bool fragment = false;
    if (info.st_size > 0) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        char last = '\n';
        if (reader >= 0) {
            if (::pread(reader, &last, 1, info.st_size - 1) == 1)
                fragment = last != '\n' && last != '\r';
            ::close(reader);
        }
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    dev_ = info.st_dev;
    ino_ = info.st_ino;
    fragment_pending_ = fragment;
    return OpenResult::ok;
}

bool LogFile::path_moved() const
{
    // A path that names nothing is not followed: the controller then sees its log stand still
    // and has the watchdog start a logger, which creates the log; this one then finds the new
    // file taken and ends.
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return false;
    return info.st_dev != dev_ || info.st_ino != ino_;
}

LogFile::OpenResult LogFile::reopen(std::string& error)
{
    const std::string path = path_;
    return open(path, error);
}

bool LogFile::append(std::string_view line, std::string& error)
{
    std::string data;
    if (fragment_pending_)
        data = "\r\n";
    data += line;

    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            if (written > 0)
                fragment_pending_ = true;
            error = "не удалось записать в лог \"" + path_ + "\": " + errno_text(code);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    fragment_pending_ = false;
    return true;
}

} // namespace tarnovit::logger
