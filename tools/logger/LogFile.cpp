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
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "не удалось открыть лог \"" + path + "\": " + errno_text(errno);
        return OpenResult::failed;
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
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char last = '\n';
        if (reader >= 0) {
            if (::pread(reader, &last, 1, info.st_size - 1) == 1)
                fragment_pending_ = last != '\n' && last != '\r';
            ::close(reader);
        }
    }
    fd_ = fd;
    return OpenResult::ok;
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
