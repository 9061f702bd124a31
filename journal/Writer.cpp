/*
 * Appends journal lines to one file per local day and flushes them to disk from a thread of its
 * own. put and put_input build the text, put_text has open_for provide the right day's file,
 * writes the line and sets dirty_, and flusher syncs when it finds that flag. The mutex covers
 * what both threads use: replacing fd_, dirty_, stop_ and syncs_. date_, path_, error_ and dir_fd_
 * are used without it, so records must come from one thread at a time. A new day also triggers the
 * removal of old files.
 */
#include "journal/Writer.h"

#include "journal/Reader.h"
#include "core/ThreadName.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::journal {
namespace {

std::string reason(int err) { return std::strerror(err); }

// Writes all of `bytes`; a regular file takes them in one call, a short write is finished.
int write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

Writer::Writer(WriterOptions options) : opt_(std::move(options)) {
    // Started in the body, when the members that flusher uses are already constructed.
    thread_ = std::thread([this] {
        name_this_thread("tarnovit-jrnl");
        flusher();
    });
}

Writer::~Writer() {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Set under the lock, so flusher cannot test stop_ and then miss the wake-up before it
        // sleeps.
        stop_ = true;
    }
    cv_.notify_all();
    // The descriptors are closed after the join, when the flusher can no longer use them. It
    // leaves without a last flush, so that is done here.
    thread_.join();
    if (fd_ >= 0) {
        if (dirty_) ::fdatasync(fd_);
        ::close(fd_);
    }
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

int Writer::syncs() const {
    std::lock_guard<std::mutex> lock(m_);
    return syncs_;
}

// Calls on_error for the first failure of a row; later ones only replace the text until a written
// line clears error_.
void Writer::fail(const std::string& text) {
    const bool new_failure = error_.empty();
    error_ = text;
    if (new_failure && on_error) on_error(text);
}

int Writer::open_dir() {
    // Component by component, none followed if it is a symlink; created where missing.
    int at = ::open(opt_.dir.starts_with("/") ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return -1;
    std::size_t start = 0;
    while (start < opt_.dir.size()) {
        std::size_t end = opt_.dir.find('/', start);
        if (end == std::string::npos) end = opt_.dir.size();
        const std::string part = opt_.dir.substr(start, end - start);
        start = end + 1;
        // Double or trailing slashes give empty parts, which name no directory.
        if (part.empty() || part == ".") continue;
        // An existing entry is fine here; the openat below finds out whether it is a directory.
        if (::mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(at);
            errno = err;
            return -1;
        }
        const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept before the close, which may change errno; open_for builds its message from errno.
        const int err = errno;
        ::close(at);
        if (next < 0) {
            // O_NOFOLLOW on a symlink to a directory answers ELOOP or ENOTDIR.
            errno = err == ENOTDIR || err == ELOOP ? ENOTDIR : err;
            return -1;
        }
        at = next;
    }
    return at;
}

// Tells whether a file begins with the journal's header, so that a foreign file with a date for a
// name is not removed. O_NONBLOCK keeps the open from hanging on a FIFO, and a file shorter than
// the header fails on the length read.
bool Writer::written_by_journal(const std::string& name) const {
    const int fd = ::openat(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const std::string header = header_line();
    std::string head(header.size(), '\0');
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) && head == header;
    ::close(fd);
    return ours;
}

void Writer::remove_old(const std::string& date, const std::string& last) {
    if (opt_.keep_days <= 0) return;
    const auto today = days_of_date(date);
    if (!today) return;
    const auto last_day = last.empty() ? std::nullopt : days_of_date(last);
    // A clock that jumps far ahead would make every file look old. With the last record on the
    // 10th, the 11th still allows removal and the 12th does not.
    if (last_day && (*today - *last_day > 1 || *last_day - *today > 1)) {
        if (on_error)
            on_error("журнал: дата " + date + " отстоит от последней записи (" + last +
                     ") больше чем на день; старые файлы журнала не удаляются");
        return;
    }
    for (const std::string& f : journal_files(opt_.dir)) {
        const std::string name = std::filesystem::path(f).filename().string();
        const auto day = days_of_date(name.substr(0, 10));
        // With keep_days = 90, a file 90 days old stays and one of 91 days goes.
        if (day && *day < *today - opt_.keep_days && written_by_journal(name)) ::unlinkat(dir_fd_, name.c_str(), 0);
    }
}

bool Writer::open_for(const std::string& date) {
    if (fd_ >= 0 && date == date_) return true;
    const int dir = open_dir();
    if (dir < 0) {
        fail("журнал: каталог \"" + opt_.dir + "\" не создан: " + reason(errno));
        return false;
    }
    // The journal's last record before this file: the day of this run's last line, or at a
    // start the newest daily file but the one about to be written.
    std::string last = date_;
    if (last.empty())
        for (const std::string& f : journal_files(opt_.dir))
            if (const std::string day = std::filesystem::path(f).filename().string().substr(0, 10); day != date)
                last = day;
    const std::string name = date + ".csv";
    const std::string path = opt_.dir + "/" + name;
    // O_APPEND puts each write at the end of the file; reading is needed too, for the look at the
    // last byte below.
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int err = errno;
        ::close(dir);
        fail("журнал \"" + path + "\" не открывается: " + reason(err));
        return false;
    }
    // Replaced before remove_old runs, which checks and unlinks names relative to this directory.
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = dir;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("журнал \"" + path + "\" не обычный файл");
        return false;
    }
    // A file that ends inside a line (power lost mid-line) gets its line ended first, so that
    // the torn piece stays a line of its own that the reader skips.
    std::string lead;
    if (st.st_size == 0) {
        lead = header_line();
    } else {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') lead = "\n";
    }
    if (!lead.empty()) {
        if (int err = write_all(fd, lead); err != 0) {
            ::close(fd);
            fail("журнал \"" + path + "\": ошибка записи: " + reason(err));
            return false;
        }
    }
    {
        // The swap is made under the lock, so flusher cannot duplicate a descriptor that has just
        // been closed.
        std::lock_guard<std::mutex> lock(m_);
        if (fd_ >= 0) {
            if (dirty_) ::fdatasync(fd_);  // the day's last lines, once a day
            ::close(fd_);
        }
        fd_ = fd;
        dirty_ = !lead.empty();
    }
    // Reopening the same day's file after a write error is not a new day, so the removal does not
    // run again.
    const bool new_day = date != date_;
    date_ = date;
    path_ = path;
    if (new_day) remove_old(date, last);
    return true;
}

void Writer::put(const Record& r) {
    // Exceptions, from memory or the directory listing for instance, are reported like write
    // errors instead of reaching the recorder.
    try {
        put_text(local_date(r), format_line(r));
    } catch (const std::exception& e) {
        fail(std::string("журнал: ") + e.what());
    }
}

void Writer::put_input(const Input& in) {
    try {
        put_text(format_time(in.wall_ms, in.utc_offset_s).substr(0, 10), format_input_line(in));
    } catch (const std::exception& e) {
        fail(std::string("журнал: ") + e.what());
    }
}

void Writer::put_text(const std::string& date, const std::string& line) {
    {
        if (!open_for(date)) return;
        // A failed write may leave part of the line behind; when the file is opened again,
        // open_for sees the missing LF and ends that piece first.
        if (int err = write_all(fd_, line); err != 0) {
            fail("журнал \"" + path_ + "\": ошибка записи: " + reason(err));
            std::lock_guard<std::mutex> lock(m_);
            ::close(fd_);
            fd_ = -1;  // opened afresh at the next record
            return;
        }
        // Reached only after a whole line was written, so recovery is told once for each row of
        // failures.
        if (!error_.empty() && on_recovered) on_recovered("журнал \"" + path_ + "\" снова пишется");
        error_.clear();
        {
            std::lock_guard<std::mutex> lock(m_);
            dirty_ = true;
        }
        // With sync_seconds at 0, flusher sleeps until there is something to flush; otherwise it
        // wakes by its own timer and needs no call.
        if (opt_.sync_seconds <= 0) cv_.notify_all();
    }
}

void Writer::flusher() {
    std::unique_lock<std::mutex> lock(m_);
    const auto period = std::chrono::seconds(std::max(opt_.sync_seconds, 0));
    while (!stop_) {
        // The condition looks at stop_ alone, so new lines do not cut the wait short, and lines
        // within one period share a flush.
        if (opt_.sync_seconds > 0) cv_.wait_for(lock, period, [this] { return stop_; });
        else cv_.wait(lock, [this] { return stop_ || dirty_; });
        if (stop_ || !dirty_ || fd_ < 0) continue;
        // The flush runs on a copy of the descriptor and without the lock: the writer goes on
        // appending, or moves to the next day's file, meanwhile.
        const int fd = ::dup(fd_);
        // Cleared before the flush and under the lock: a line written during the flush sets it
        // again and is taken in the next round, where clearing it afterwards would lose that mark.
        dirty_ = false;
        lock.unlock();
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
        lock.lock();
        ++syncs_;
    }
}

} // namespace tarnovit::journal
