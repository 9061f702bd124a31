/*
 * Ends the logger that a pid file names, after confirming that the pid belongs to this same
 * program and holds the lock on the log. end_running_logger reads the pid, pins the process with a
 * pidfd, compares executables, looks for the lock in /proc/locks, and only then signals and waits
 * for the lock to go. Each failed check returns before any signal is sent. pid_from_text and
 * holds_flock do the parsing on plain text, without touching the system.
 */
#include "tools/logger/Replace.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarnovit::logger {
namespace {

// ok tells whether the file could be opened. An empty file gives ok with empty text.
std::string read_all(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Closes the descriptor on each way out of the function; copying is barred because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole text must be hexadecimal: "08" gives 8 and "103" gives 259, while empty text fails.
bool parse_hex(std::string_view text, unsigned long& out)
{
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc{} && p == text.data() + text.size();
}

} // namespace

// Returns 0 with error set when the text is no usable pid, so 0 is the caller's failure mark.
pid_t pid_from_text(std::string text, pid_t self, std::string& error)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    long pid = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The lower bound keeps out 0, negative numbers and pid 1; the upper one, 1073741823, makes
    // the cast to a 32-bit pid_t lossless.
    if (ec != std::errc{} || p != text.data() + text.size() || text.empty() || pid < 2 || pid == self
        || pid > 0x3fffffff) {
        error = "нет pid другого процесса: \"" + text.substr(0, 40) + "\"";
        return 0;
    }
    return static_cast<pid_t>(pid);
}

bool holds_flock(std::string_view locks, pid_t pid, dev_t dev, ino_t ino)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiting lock has "->" after the number.
    std::istringstream lines{std::string(locks)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, kind, mode, access, owner, where;
        if (!(words >> index >> kind))
            continue;
        if (kind == "->" || !(words >> mode >> access >> owner >> where))
            continue;
        if (kind != "FLOCK" || access != "WRITE" || owner != std::to_string(pid))
            continue;
        // In "08:01:5678" the colons are at 2 and 5, which gives major "08", minor "01" and inode
        // "5678". The device numbers are hexadecimal but the inode is decimal, so it is compared
        // as decimal text.
        const auto first = where.find(':'), second = where.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        unsigned long maj = 0, min = 0;
        if (!parse_hex(std::string_view(where).substr(0, first), maj)
            || !parse_hex(std::string_view(where).substr(first + 1, second - first - 1), min))
            continue;
        if (maj == ::major(dev) && min == ::minor(dev) && where.substr(second + 1) == std::to_string(ino))
            return true;
    }
    return false;
}

bool end_running_logger(const std::string& pidfile, const std::string& log, double wait_s, std::string& error)
{
    bool read = false;
    const std::string text = read_all(pidfile, read);
    if (!read) {
        error = "не удалось прочитать " + pidfile + ": " + std::strerror(errno);
        return false;
    }
    const pid_t pid = pid_from_text(text, ::getpid(), error);
    if (pid == 0) {
        error = pidfile + ": " + error;
        return false;
    }
    const std::string who = "логгер из " + pidfile + " (pid " + std::to_string(pid) + ")";
    // Held before the checks: the signals below reach this process or none.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0) {
        error = who + ": " + std::strerror(errno);
        return false;
    }
    // Device and inode identify the executable itself, so the same program started through another
    // path still matches.
    struct stat theirs {}, ours {}, log_file {};
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &theirs) != 0
        || ::stat("/proc/self/exe", &ours) != 0 || theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) {
        error = who + ": не эта программа (/proc/" + std::to_string(pid) + "/exe), не трогаю";
        return false;
    }
    // Taken once and used again in the wait below, so the lock is followed on this very file even
    // if the path comes to name another one.
    if (::stat(log.c_str(), &log_file) != 0) {
        error = "\"" + log + "\": " + std::strerror(errno);
        return false;
    }
    bool ok = false;
    const std::string locks = read_all("/proc/locks", ok);
    if (!ok || !holds_flock(locks, pid, log_file.st_dev, log_file.st_ino)) {
        error = who + ": не держит блокировку лога \"" + log + "\", не трогаю";
        return false;
    }
    // SIGCONT follows because a stopped process does not act on SIGTERM until it is continued.
    // ESRCH means it has already gone, which is the result wanted.
    for (int sig : {SIGTERM, SIGCONT}) {
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) != 0 && errno != ESRCH) {
            error = who + ": " + std::strerror(errno);
            return false;
        }
    }
    // Gone when its /proc entry is gone; its lock goes with it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
    while (std::chrono::steady_clock::now() < until) {
        bool still = false;
        const std::string now = read_all("/proc/locks", still);
        // The lock's disappearance is what counts as success. When /proc/locks cannot be read,
        // still is false and the wait goes on, since missing text would look like a released lock.
        if (still && !holds_flock(now, pid, log_file.st_dev, log_file.st_ino))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = who + ": не завершился за " + std::to_string(static_cast<int>(wait_s)) + " с";
    return false;
}

} // namespace tarnovit::logger
