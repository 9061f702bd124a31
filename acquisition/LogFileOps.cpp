#include "acquisition/LogFileOps.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::acquisition {

int PosixLogFileOps::open_read(const std::string& path, int& fd) {
    const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f < 0) return errno;
    fd = f;
    return 0;
}

int PosixLogFileOps::info(int fd, LogFileInfo& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    out.kind = S_ISREG(st.st_mode)   ? LogFileInfo::Kind::Regular
               : S_ISDIR(st.st_mode) ? LogFileInfo::Kind::Directory
                                     : LogFileInfo::Kind::Other;
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return 0;
}

int PosixLogFileOps::read_at(int fd, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

void PosixLogFileOps::close(int fd) { ::close(fd); }

} // namespace tarnovit::acquisition
