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
    throw TickError("Лог темп-кипера \"" + path + "\": " + what + " (" + std::strerror(err) + ")");
}

constexpr std::size_t kChunk = 4096;

// The last line of the bytes [0, size) of the file, reading backwards from `size`; nullopt when
// the file shrank while it was read.
std::optional<std::string> last_line_of(int fd, const std::string& path, std::size_t size) {
    // Room for the final terminator and the CR LF before the line.
    const std::size_t limit = kLastLineBound + 4;
    std::vector<char> tail;                       // bytes [begin, size) of the file
    std::size_t begin = size;
    auto terminator_len = [&] {
        std::size_t n = tail.size();
        if (n >= 2 && tail[n - 2] == '\r' && tail[n - 1] == '\n') return std::size_t{2};
        if (n >= 1 && tail[n - 1] == '\r') return std::size_t{1};
        return std::size_t{0};
    };
    // Index just after the last CR before the final terminator, or npos.
    auto line_start = [&]() -> std::size_t {
        std::size_t stop = tail.size() - terminator_len();
        for (std::size_t i = stop; i-- > 0;)
            if (tail[i] == '\r') return i + 1;
        return std::string::npos;
    };
    while (begin > 0 && tail.size() < limit) {
        std::size_t want = std::min({kChunk, begin, limit - tail.size()});
        std::vector<char> chunk(want);
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(fd, chunk.data() + got, want - got, static_cast<off_t>(begin - want + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(path, "ошибка чтения", errno);
            }
            if (n == 0) return std::nullopt;
            got += static_cast<std::size_t>(n);
        }
        tail.insert(tail.begin(), chunk.begin(), chunk.end());
        begin -= want;
        if (line_start() != std::string::npos) break;
    }
    std::size_t stop = tail.size() - terminator_len();
    std::size_t start = line_start();
    if (start == std::string::npos) {
        if (begin > 0) return std::string();  // longer than the bound: no usable reading in it
        start = 0;
    } else if (start < stop && tail[start] == '\n') {
        ++start;  // the LF of a CR LF
    }
    if (start > stop) start = stop;
    return std::string(tail.begin() + static_cast<std::ptrdiff_t>(start), tail.begin() + static_cast<std::ptrdiff_t>(stop));
}

} // namespace

std::string read_last_line(const std::string& path) {
    if (path.empty()) throw TickError("Не задан путь к логу темп-кипера");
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
