/*
 * Guards outputs with flock()s on files named after the device behind each output. The key
 * functions turn device numbers, serials and chip names into file names; OutputLock::take() tries
 * one file per key and backs out of them all when it meets another holder. The winner writes its
 * pid into the file, where lock_holder_pid() finds it for the refused side. The open descriptors
 * in fds_ are the locks themselves, so closing them is the release.
 */
#include "port/OutputLock.h"

#include "core/TrustedFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace tarnovit::port {
namespace {

// Different texts give different names, because '%' is escaped too: "a/b" becomes "a%2Fb", while a
// literal "a%2Fb" becomes "a%252Fb". The byte is taken as unsigned so that one above 127 still
// prints as two digits.
std::string safe(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    // "." and ".." are no file names of their own.
    if (out.empty() || out == "." || out == "..") out = "%" + out;
    return out;
}

std::string numbers(dev_t dev) { return std::to_string(major(dev)) + "-" + std::to_string(minor(dev)); }

} // namespace

// Parsing stops at the newline after the number. An empty file leaves the pid at 0, which is what
// keeps the loop waiting.
long lock_holder_pid(int fd, int waits) {
    const auto read_pid = [fd] {
        char buf[32] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        long pid = 0;
        if (n > 0) std::from_chars(buf, buf + n, pid);
        return pid;
    };
    long pid = read_pid();
    for (int i = 0; i < waits && pid <= 0; ++i) {
        timespec ms10{0, 10'000'000};
        ::nanosleep(&ms10, nullptr);
        pid = read_pid();
    }
    return pid;
}

std::string virtual_file_lock_key(dev_t dev, ino_t ino) {
    return "virtual-" + numbers(dev) + "-" + std::to_string(ino);
}
std::string device_lock_key(const std::string& kind, dev_t rdev) { return safe(kind) + "-" + numbers(rdev); }
// Hexadecimal without prefix or padding: address 888 gives "io-378".
std::string io_port_lock_key(std::uint16_t address) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", address);
    return std::string("io-") + hex;
}
std::string board_lock_key(const std::string& kind, const std::string& serial) {
    return safe(kind) + "-" + safe(serial);
}
std::string gpio_line_lock_key(const std::string& chip, unsigned offset) {
    return "gpio-" + safe(chip) + "-" + std::to_string(offset);
}

std::string output_lock_dir() {
    const char* dir = std::getenv("TARNOVIT_LOCK_DIR");
    return dir && *dir ? dir : "/run/lock";
}

bool OutputLock::take(const std::vector<std::string>& keys, std::string& why) {
    // An flock() belongs to one opening of the file, so even this process would be refused a
    // second one on the same path. Earlier locks are therefore dropped first, and a key must not
    // appear twice in the list.
    release();
    const std::string dir = output_lock_dir();
    for (const std::string& key : keys) {
        const std::string path = dir + "/tarnovit-output-" + key + ".lock";
        // Another user's lock file can be opened for reading only; flock needs no more.
        int fd = trust::open_own(path, O_RDWR | O_NONBLOCK);
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // no lock directory: the output works unguarded
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // errno is read before a later call can change it, and the pid before the descriptor
            // is closed.
            const bool held = errno == EWOULDBLOCK;
            const long pid = held ? lock_holder_pid(fd, 10) : 0;
            ::close(fd);
            if (!held) continue;
            release();
            why = pid > 0 ? "занят процессом " + std::to_string(pid) : "занят другим процессом";
            return false;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        // A reader that comes between the truncation and the write finds no pid and waits. On a
        // read-only descriptor the truncation fails and no pid is written, but the lock still
        // counts.
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
        }
        fds_.push_back(fd);
    }
    why.clear();
    return true;
}

void OutputLock::release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

} // namespace tarnovit::port
