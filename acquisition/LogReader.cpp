#include "acquisition/LogReader.h"

#include "core/TickError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnovit::acquisition {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& path, const char* what, int err) {
    throw LogReadError("Лог темп-кипера \"" + path + "\": " + what + " (" + std::strerror(err) + ")", err);
}

constexpr std::size_t kChunk = 4096;

// The last line of the bytes [0, size) of the file, in one backward pass: the last 4 KiB first
// (a log line is short), then, when no line start is in them, the rest up to the bound in one
// more read in front of them. Each byte is scanned once. nullopt when the file shrank meanwhile.
std::optional<std::string> last_line_of(int fd, const std::string& path, std::size_t size) {
    // Room for the final terminator and the CR LF before the line.
    const std::size_t limit = std::min(size, kLastLineBound + 4);
    std::string buf(limit, '\0');  // bytes [size - limit, size) of the file, filled from the back
    std::size_t have = 0;          // bytes at the back of buf read so far
    auto read_before = [&](std::size_t want) {
        const std::size_t at = limit - have - want;  // where they go in buf
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(fd, buf.data() + at + got, want - got, static_cast<off_t>(size - have - want + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(path, "ошибка чтения", errno);
            }
            if (n == 0) return false;
            got += static_cast<std::size_t>(n);
        }
        have += want;
        return true;
    };
    // Index just after the last CR in buf[from, to), or npos.
    auto last_cr = [&](std::size_t from, std::size_t to) -> std::size_t {
        for (std::size_t i = to; i-- > from;)
            if (buf[i] == '\r') return i + 1;
        return std::string::npos;
    };
    if (!read_before(std::min(kChunk, limit))) return std::nullopt;
    std::size_t terminator = 0;
    if (limit >= 2 && buf[limit - 2] == '\r' && buf[limit - 1] == '\n') terminator = 2;
    else if (limit >= 1 && buf[limit - 1] == '\r') terminator = 1;
    const std::size_t stop = limit - terminator;
    std::size_t scanned_from = std::min(limit - have, stop);
    std::size_t start = last_cr(scanned_from, stop);
    if (start == std::string::npos && have < limit) {
        if (!read_before(limit - have)) return std::nullopt;
        start = last_cr(0, scanned_from);
    }
    if (start == std::string::npos) {
        if (size > limit) return std::string();  // longer than the bound: no usable reading in it
        start = 0;
    } else if (start < stop && buf[start] == '\n') {
        ++start;  // the LF of a CR LF
    }
    if (start > stop) start = stop;
    return buf.substr(start, stop - start);
}

} // namespace

std::string read_last_line(const std::string& path) {
    if (path.empty()) throw LogReadError("Не задан путь к логу темп-кипера", EINVAL);
    // Non-blocking, so that a FIFO put in place of the log cannot hold up the tick.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) fail(path, "не удалось открыть", errno);
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) fail(path, "не удалось прочитать", errno);
        if (!S_ISREG(st.st_mode)) fail(path, "не обычный файл", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        if (st.st_size == 0) return {};
        if (auto line = last_line_of(fd.get(), path, static_cast<std::size_t>(st.st_size))) return *line;
    }
    return {};  // truncated again and again while we read: no reading this tick
}

std::string log_field(std::string_view line, std::size_t first, std::size_t width) {
    if (first == 0 || first > line.size()) return {};
    std::string_view f = line.substr(first - 1, width);
    std::size_t b = f.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = f.find_last_not_of(' ');
    return std::string(f.substr(b, e - b + 1));
}

} // namespace tarnovit::acquisition
