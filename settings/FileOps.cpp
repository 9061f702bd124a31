#include "settings/FileOps.h"

#include "core/TrustedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::settings {

int PosixFileOps::open_read(const std::string& path, int& fd) {
    // Non-blocking so that a FIFO in the file's place cannot hold the tick; regular files ignore
    // the flag.
    int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (f < 0) return errno;
    struct stat st {};
    if (::fstat(f, &st) != 0) {
        int err = errno;
        ::close(f);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(f);
        return kNotRegularFile;
    }
    fd = f;
    return 0;
}

std::string PosixFileOps::distrust(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "файл \"" + path + "\": " + std::string(std::strerror(errno));
    return trust::distrust(st, path, ::geteuid());
}

int PosixFileOps::read(int fd, char* buf, std::size_t n, std::size_t& got) {
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r >= 0) {
            got = static_cast<std::size_t>(r);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int PosixFileOps::create_new(const std::string& path, const std::string& like, int& fd) {
    int f = trust::create_own(path);
    if (f < 0) return errno;
    // The operator's bits are kept, except a write right for group or others, which would make
    // the controller refuse its own file.
    struct stat st {};
    if (::stat(like.c_str(), &st) == 0 && ::fchmod(f, st.st_mode & trust::kOwnModeMask) != 0) {
        int err = errno;
        ::close(f);
        ::unlink(path.c_str());
        return err;
    }
    fd = f;
    return 0;
}

int PosixFileOps::write(int fd, const char* buf, std::size_t n, std::size_t& written) {
    for (;;) {
        ssize_t r = ::write(fd, buf, n);
        if (r >= 0) {
            written = static_cast<std::size_t>(r);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int PosixFileOps::sync(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

int PosixFileOps::close(int fd) {
    // Linux releases the descriptor even when close reports EINTR: never close it twice.
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

int PosixFileOps::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixFileOps::remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

} // namespace tarnovit::settings
