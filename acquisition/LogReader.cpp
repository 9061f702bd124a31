#include "acquisition/LogReader.h"

#include "core/TickError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tarnovit::acquisition {
namespace {

class OpenLog {
public:
    OpenLog(LogFileOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~OpenLog() { ops_.close(fd_); }
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
    int get() const { return fd_; }

private:
    LogFileOps& ops_;
    int fd_;
};

[[noreturn]] void fail(const std::string& path, const char* what, int err) {
    throw LogReadError("Лог темп-кипера \"" + path + "\": " + what + " (" + std::strerror(err) + ")", err);
}

constexpr std::size_t kChunk = 4096;

// The last line of the bytes [0, size) of the file, in one backward pass: the last 4 KiB first
// (a log line is short), then, when no line start is in them, the rest up to the bound in one
// more read in front of them. Each byte is scanned once, and none is written but by a read: the
// tick reads its log every second. nullopt when the file shrank meanwhile.
std::optional<std::string> last_line_of(LogFileOps& ops, int fd, const std::string& path, std::size_t size) {
    // Room for the final terminator and the CR LF before the line.
    const std::size_t limit = std::min(size, kLastLineBound + 4);
    // Bytes [size - limit, size) of the file, filled from the back.
    const auto buf = std::make_unique_for_overwrite<char[]>(limit);
    std::size_t have = 0;  // bytes at the back of buf read so far
    auto read_before = [&](std::size_t want) {
        const std::size_t at = limit - have - want;  // where they go in buf
        std::size_t got = 0;
        if (const int err = ops.read_at(fd, buf.get() + at, want, size - have - want, got); err != 0)
            fail(path, "ошибка чтения", err);
        if (got < want) return false;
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
    return std::string(buf.get() + start, stop - start);
}

} // namespace

std::string read_last_line(const std::string& path) {
    PosixLogFileOps posix;
    return read_last_line(posix, path);
}

std::string read_last_line(LogFileOps& ops, const std::string& path) {
    if (path.empty()) throw LogReadError("Не задан путь к логу темп-кипера", EINVAL);
    int raw_fd = -1;
    if (const int err = ops.open_read(path, raw_fd); err != 0) fail(path, "не удалось открыть", err);
    const OpenLog fd(ops, raw_fd);
    for (int attempt = 0; attempt < 3; ++attempt) {
        LogFileInfo st;
        if (const int err = ops.info(fd.get(), st); err != 0) fail(path, "не удалось прочитать", err);
        if (st.kind != LogFileInfo::Kind::Regular)
            fail(path, "не обычный файл", st.kind == LogFileInfo::Kind::Directory ? EISDIR : EINVAL);
        if (st.size == 0) return {};
        if (auto line = last_line_of(ops, fd.get(), path, static_cast<std::size_t>(st.size))) return *line;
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
