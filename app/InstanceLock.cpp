#include "app/InstanceLock.h"

#include "port/OutputLock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::app {
namespace {

std::string reason(int err) { return std::strerror(err); }

} // namespace

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

InstanceLock::Result InstanceLock::take(const std::string& path, std::string& error) {
    // No symlink followed (one planted in a shared directory would have us truncate its target),
    // and non-blocking, so that a FIFO in its place is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = "не удалось открыть файл блокировки \"" + path + "\": " + reason(errno);
        return Result::failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "файл блокировки \"" + path + "\" - не обычный файл";
        return Result::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            error = "не удалось заблокировать \"" + path + "\": " + reason(err);
            return Result::failed;
        }
        // The holder writes its pid right after taking the lock; give it a moment.
        const long pid = port::lock_holder_pid(fd, 50);
        ::close(fd);
        error = "в этом рабочем каталоге уже работает tarnovit" +
                (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) +
                "; второй экземпляр не запускается";
        return Result::held_by_other;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock holds all the same; only the other's message lacks the pid.
    }
    fd_ = fd;
    return Result::taken;
}

} // namespace tarnovit::app
