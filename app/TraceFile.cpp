#include "app/TraceFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::app {

std::FILE* open_trace_file(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    if (fd < 0) {
        // A FIFO without a reader answers ENXIO to a non-blocking open for writing.
        error = "не удалось открыть \"" + path + "\": " +
                (errno == ENXIO ? std::string("не обычный файл") : std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "не удалось открыть \"" + path + "\": не обычный файл";
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        error = "не удалось открыть \"" + path + "\": " + std::strerror(errno);
        ::close(fd);
    }
    return f;
}

} // namespace tarnovit::app
