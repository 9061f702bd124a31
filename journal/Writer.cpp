#include "journal/Writer.h"

#include "journal/Reader.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
    thread_ = std::thread([this] { flusher(); });
}

Writer::~Writer() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (fd_ >= 0) {
        if (dirty_) ::fdatasync(fd_);
        ::close(fd_);
    }
}

int Writer::syncs() const {
    std::lock_guard<std::mutex> lock(m_);
    return syncs_;
}

void Writer::fail(const std::string& text) {
    const bool new_failure = error_.empty();
    error_ = text;
    if (new_failure && on_error) on_error(text);
}

void Writer::remove_old(const std::string& date) {
    if (opt_.keep_days <= 0) return;
    const auto today = days_of_date(date);
    if (!today) return;
    for (const std::string& f : journal_files(opt_.dir)) {
        const std::string name = std::filesystem::path(f).filename().string();
        const auto day = days_of_date(name.substr(0, 10));
        if (day && *day < *today - opt_.keep_days) ::unlink(f.c_str());
    }
}

bool Writer::open_for(const std::string& date) {
    if (fd_ >= 0 && date == date_) return true;
    if (::mkdir(opt_.dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fail("журнал: каталог \"" + opt_.dir + "\" не создан: " + reason(errno));
        return false;
    }
    const std::string path = opt_.dir + "/" + date + ".csv";
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        fail("журнал \"" + path + "\" не открывается: " + reason(errno));
        return false;
    }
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
        std::lock_guard<std::mutex> lock(m_);
        if (fd_ >= 0) {
            if (dirty_) ::fdatasync(fd_);  // the day's last lines, once a day
            ::close(fd_);
        }
        fd_ = fd;
        dirty_ = !lead.empty();
    }
    const bool new_day = date != date_;
    date_ = date;
    path_ = path;
    if (new_day) remove_old(date);
    return true;
}

void Writer::put(const Record& r) {
    try {
        if (!open_for(local_date(r))) return;
        const std::string line = format_line(r);
        if (int err = write_all(fd_, line); err != 0) {
            fail("журнал \"" + path_ + "\": ошибка записи: " + reason(err));
            std::lock_guard<std::mutex> lock(m_);
            ::close(fd_);
            fd_ = -1;  // opened afresh at the next record
            return;
        }
        error_.clear();
        {
            std::lock_guard<std::mutex> lock(m_);
            dirty_ = true;
        }
        if (opt_.sync_seconds <= 0) cv_.notify_all();
    } catch (const std::exception& e) {
        fail(std::string("журнал: ") + e.what());
    }
}

void Writer::flusher() {
    std::unique_lock<std::mutex> lock(m_);
    const auto period = std::chrono::seconds(std::max(opt_.sync_seconds, 0));
    while (!stop_) {
        if (opt_.sync_seconds > 0) cv_.wait_for(lock, period, [this] { return stop_; });
        else cv_.wait(lock, [this] { return stop_ || dirty_; });
        if (stop_ || !dirty_ || fd_ < 0) continue;
        // The flush runs on a copy of the descriptor and without the lock: the writer goes on
        // appending, or moves to the next day's file, meanwhile.
        const int fd = ::dup(fd_);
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
