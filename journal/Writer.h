#pragma once
// The journal writer: one daily file `DIR/YYYY-MM-DD.csv` (the record's local date), a header
// line in a new file, every record one `write` of a whole line. A thread of its own flushes the
// file with fdatasync at most every `sync_seconds`, so the caller (the controller's thread) never
// waits for the disk: a power loss costs at most that much of the journal and leaves no torn line
// but possibly the last, which the reader skips. Files older than `keep_days` are removed when a
// new daily file begins: only files the journal wrote (a daily file's name and the journal's
// header line), and none at all when the date has moved by more than a day since the journal's
// last record (a step of the clock would otherwise remove every file, today's included).
//
// The directory is reached without following a symlink on the way (a relative `dir` from the
// working directory), and every file in it is opened and removed through that directory's
// descriptor, so that nothing outside it is ever written or removed.

#include "journal/Record.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnovit::journal {

// Where finished records go: the writer, the chart, a test.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void put(const Record& r) = 0;
    // An input line; a sink that only shows the run (the chart) takes none.
    virtual void put_input(const Input&) {}
};

struct WriterOptions {
    std::string dir = "journal";
    int sync_seconds = 5;  // 0: flush as soon as the flushing thread wakes after a line
    int keep_days = 90;    // 0: keep every file
};

class Writer : public RecordSink {
public:
    explicit Writer(WriterOptions options);
    ~Writer() override;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Never throws and never blocks on the disk; a failure is told through on_error (once until
    // a line reaches the file again) and the next record tries to open the file afresh.
    void put(const Record& r) override;
    void put_input(const Input& in) override;
    std::function<void(const std::string&)> on_error;
    // The first line that reaches the file after a failure: the operator's text.
    std::function<void(const std::string&)> on_recovered;

    const std::string& path() const { return path_; }  // the file of the last record
    const std::string& error() const { return error_; }
    int syncs() const;  // how many times the file was flushed, for tests

private:
    void put_text(const std::string& date, const std::string& line);
    bool open_for(const std::string& date);
    int open_dir();
    void remove_old(const std::string& date, const std::string& last);
    bool written_by_journal(const std::string& name) const;
    void fail(const std::string& text);
    void flusher();

    WriterOptions opt_;
    std::string date_, path_, error_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    int fd_ = -1;  // guarded by m_ where the flusher reads it
    int dir_fd_ = -1;  // the directory of fd_
    bool dirty_ = false, stop_ = false;
    int syncs_ = 0;
    std::thread thread_;
};

} // namespace tarnovit::journal
