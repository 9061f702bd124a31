#include "settings/MemoryFileOps.h"

#include <cerrno>
#include <cstring>

namespace tarnovit::settings {

int MemoryFileOps::open_read(const std::string& path, int& fd) {
    auto f = files.find(path);
    if (f == files.end()) return ENOENT;
    fd = next_fd_++;
    open_[fd] = Handle{path, false, 0, f->second};
    return 0;
}

int MemoryFileOps::read(int fd, char* buf, std::size_t n, std::size_t& got) {
    auto h = open_.find(fd);
    if (h == open_.end() || h->second.writing) return EBADF;
    const std::string& data = h->second.snapshot;
    std::size_t& pos = h->second.pos;
    got = pos < data.size() ? std::min(n, data.size() - pos) : 0;
    if (got > 0) std::memcpy(buf, data.data() + pos, got);
    pos += got;
    return 0;
}

int MemoryFileOps::create_new(const std::string& path, const std::string&, int& fd) {
    if (files.count(path)) return EEXIST;
    files[path];
    fd = next_fd_++;
    open_[fd] = Handle{path, true, 0, {}};
    return 0;
}

int MemoryFileOps::write(int fd, const char* buf, std::size_t n, std::size_t& written) {
    auto h = open_.find(fd);
    if (h == open_.end() || !h->second.writing) return EBADF;
    auto f = files.find(h->second.path);
    if (f == files.end()) return ENOENT;  // removed while open: nothing can be seen of it
    f->second.append(buf, n);
    written = n;
    return 0;
}

int MemoryFileOps::sync(int fd) { return open_.count(fd) ? 0 : EBADF; }

int MemoryFileOps::close(int fd) { return open_.erase(fd) ? 0 : EBADF; }

int MemoryFileOps::rename(const std::string& from, const std::string& to) {
    auto f = files.find(from);
    if (f == files.end()) return ENOENT;
    if (from == to) return 0;
    std::string content = std::move(f->second);
    files.erase(f);
    files[to] = std::move(content);
    for (auto& [fd, h] : open_)
        if (h.writing && h.path == from) h.path = to;
    return 0;
}

int MemoryFileOps::remove(const std::string& path) { return files.erase(path) ? 0 : ENOENT; }

} // namespace tarnovit::settings
