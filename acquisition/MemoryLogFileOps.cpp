#include "acquisition/MemoryLogFileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnovit::acquisition {

MemoryLogFileOps::MemoryLogFileOps(std::size_t keep) : keep_(std::max(keep, kLastLineBound + 8)) {}

void MemoryLogFileOps::create(const std::string& path) { logs_[path] = Log{}; }

void MemoryLogFileOps::append(const std::string& path, std::string_view bytes) {
    Log& log = logs_[path];
    log.tail.append(bytes);
    // The front goes once it is as long again as what is kept: each byte is moved about once.
    if (log.tail.size() > 2 * keep_) {
        const std::size_t drop = log.tail.size() - keep_;
        log.tail.erase(0, drop);
        log.dropped += drop;
    }
}

int MemoryLogFileOps::open_read(const std::string& path, int& fd) {
    if (path.empty()) return ENOENT;
    auto it = logs_.find(path);
    if (it == logs_.end()) return ENOENT;
    fd = next_fd_++;
    open_[fd] = &it->second;
    return 0;
}

int MemoryLogFileOps::info(int fd, LogFileInfo& out) {
    auto it = open_.find(fd);
    if (it == open_.end()) return EBADF;
    out.kind = LogFileInfo::Kind::Regular;
    out.size = it->second->size();
    return 0;
}

int MemoryLogFileOps::read_at(int fd, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) {
    got = 0;
    auto it = open_.find(fd);
    if (it == open_.end()) return EBADF;
    const Log& log = *it->second;
    if (offset < log.dropped) return EIO;
    if (offset >= log.size()) return 0;
    const std::size_t at = static_cast<std::size_t>(offset - log.dropped);
    got = std::min(n, log.tail.size() - at);
    std::memcpy(buf, log.tail.data() + at, got);
    return 0;
}

void MemoryLogFileOps::close(int fd) { open_.erase(fd); }

} // namespace tarnovit::acquisition
