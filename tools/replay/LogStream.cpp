/*
 * Turns a log file into single lines on demand: open() vets the file and prepares the splitter,
 * then next() hands out the oldest queued line and reads another chunk only when the queue is
 * empty. End of file and a failed read are both final: later calls return false.
 */
#include "tools/replay/LogStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::replay {

namespace {
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kBinaryProbe = 64 * 1024;
} // namespace

LogStream::~LogStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool LogStream::open(const std::string& path, std::string& error, ZoneChange zone, std::size_t expect_bytes) {
    // O_NONBLOCK: a FIFO with no writer must not hang the open; it is refused just after.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A refusal from here on leaves the descriptor in fd_, for the destructor to close.
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "не обычный файл";
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    mtime_ = st.st_mtime;
    buf_.resize(kChunk);
    // pread leaves the file offset at 0, so next() still reads the probed bytes. An empty file
    // gives n = 0 and passes.
    const ssize_t n = ::pread(fd_, buf_.data(), kBinaryProbe, 0);
    if (n < 0) {
        error = std::string("ошибка чтения: ") + std::strerror(errno);
        return false;
    }
    if (std::memchr(buf_.data(), '\0', static_cast<std::size_t>(n))) {
        error = "двоичный файл (нулевые байты в первых 64 КиБ), не лог логгера";
        return false;
    }
    splitter_ = LogSplitter(std::move(zone));
    expect_ = expect_bytes;
    return true;
}

bool LogStream::next(FeedLine& line) {
    const LogSplitter::Sink sink = [this](FeedLine&& l) { ready_.push_back(std::move(l)); };
    // A chunk may complete no line, so reading repeats until one is queued; surplus lines wait for
    // later calls.
    while (ready_.empty()) {
        if (eof_ || fd_ < 0 || failed()) return false;
        ssize_t n;
        do n = ::read(fd_, buf_.data(), buf_.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            error_ = "ошибка чтения после " + std::to_string(splitter_.stats().bytes) + " байт: " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            // Set before finish(), so that if it queues nothing the loop ends.
            eof_ = true;
            // An expect_ of 0 turns this check off.
            if (splitter_.stats().bytes < expect_) {
                error_ = "прочитано " + std::to_string(splitter_.stats().bytes) + " байт из " + std::to_string(expect_) +
                         ": файл укоротился во время чтения";
                return false;
            }
            splitter_.finish(sink);
            continue;
        }
        splitter_.feed(std::string_view(buf_.data(), static_cast<std::size_t>(n)), sink);
    }
    line = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

} // namespace tarnovit::replay
