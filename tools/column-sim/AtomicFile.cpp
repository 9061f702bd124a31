#include "tools/column-sim/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnovit::column_sim {

namespace {

std::string temporary_path(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // A dot name keeps the temporary file out of a reader's view of the directory.
    return path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp";
}

} // namespace

std::string write_file_atomically(const std::string& path, const std::string& content) {
    const std::string tmp = temporary_path(path);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "не удалось создать файл " + tmp + ": " + std::strerror(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return "не удалось записать файл " + tmp + ": " + reason;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(tmp.c_str());
        return "не удалось записать файл " + tmp + ": " + reason;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(tmp.c_str());
        return "не удалось заменить файл " + path + ": " + reason;
    }
    return {};
}

} // namespace tarnovit::column_sim
