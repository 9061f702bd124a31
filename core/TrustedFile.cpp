#include "core/TrustedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tarnovit::trust {
namespace {

std::string quoted(const std::string& path) { return "файл \"" + path + "\""; }

// Scratch space for the reentrant account look-ups, grown until the entry fits.
template <typename Entry, typename Lookup>
bool look_up(Lookup lookup, Entry& entry, std::vector<char>& buf) {
    buf.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(&entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        return rc == 0 && found != nullptr;
    }
}

// Whether the group `gid` holds nobody but `owner`: it lists no member but him, and it is his
// own primary group or lists him. An owner or group the system does not know holds anybody.
bool private_group(gid_t gid, uid_t owner) {
    struct passwd pw {};
    std::vector<char> pw_buf;
    if (!look_up([owner](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(owner, e, b, n, r); },
                 pw, pw_buf))
        return false;
    struct group gr {};
    std::vector<char> gr_buf;
    if (!look_up([gid](group* e, char* b, std::size_t n, group** r) { return ::getgrgid_r(gid, e, b, n, r); }, gr,
                 gr_buf))
        return false;
    if (gr.gr_mem == nullptr || gr.gr_mem[0] == nullptr) return pw.pw_gid == gid;
    for (char** m = gr.gr_mem; *m != nullptr; ++m)
        if (std::strcmp(*m, pw.pw_name) != 0) return false;
    return true;
}

Opened judged(const std::string& path, int fd, uid_t user, bool regular_only) {
    Opened o;
    if (fd < 0) {
        o.err = errno;
        if (o.err != ENOENT) o.refused = open_failure(path, o.err);
        return o;
    }
    if (::fstat(fd, &o.st) != 0) {
        o.err = errno;
        ::close(fd);
        o.refused = quoted(path) + ": " + std::strerror(o.err);
        return o;
    }
    o.refused = distrust(o.st, path, user);
    if (o.refused.empty() && regular_only && !S_ISREG(o.st.st_mode)) o.refused = quoted(path) + " - не обычный файл";
    if (!o.refused.empty()) {
        ::close(fd);
        return o;
    }
    o.fd = fd;
    return o;
}

} // namespace

std::string distrust(const struct stat& st, const std::string& path, uid_t user) {
    if (S_ISLNK(st.st_mode)) return quoted(path) + " - символическая ссылка";
    if (st.st_uid != 0 && st.st_uid != user)
        return quoted(path) + " принадлежит другому пользователю (uid " + std::to_string(st.st_uid) + ")";
    const bool other_write = (st.st_mode & S_IWOTH) != 0;
    const bool group_write = (st.st_mode & S_IWGRP) != 0 && !private_group(st.st_gid, st.st_uid);
    if (other_write || group_write) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return quoted(path) + " доступен на запись группе или всем (права " + mode + ")";
    }
    return {};
}

std::string open_failure(const std::string& path, int err) {
    // O_NOFOLLOW answers ELOOP for a symlink in the file's own place.
    if (err == ELOOP) return quoted(path) + " - символическая ссылка";
    return quoted(path) + ": " + std::strerror(err);
}

Opened open_trusted(const std::string& path, uid_t user) {
    return judged(path, ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), user, true);
}

Opened open_trusted_program(const std::string& path, uid_t user) {
    // With O_PATH a symlink is opened as itself, and fstat then names it.
    // What else cannot be run (a directory, say) the kernel names when it is run.
    return judged(path, ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC), user, false);
}

bool read_all(int fd, std::size_t max, std::string& text, bool& cut, int& err) {
    text.assign(max + 1, '\0');
    std::size_t got = 0;
    cut = false;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            text.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    cut = got > max;
    text.resize(cut ? max : got);
    return true;
}

int create_own(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, kOwnFileMode);
    return fd;
}

int open_own(const std::string& path, int flags) {
    return ::open(path.c_str(), O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, kOwnFileMode);
}

} // namespace tarnovit::trust
