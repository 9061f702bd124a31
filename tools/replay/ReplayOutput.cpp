/*
 * Turns replay summaries into text for the operator and writes a run's journal to a file. The
 * single and the side-by-side report both take their lines from rows(), and the comparison then
 * looks for the first action where the runs part. JournalOutput owns the file, the sink that
 * writes to it and the recorder that feeds the sink. It has to be opened first, then its observer
 * given to the run and the controller attached, and closed after the run, when write errors are
 * reported.
 */
#include "tools/replay/ReplayOutput.h"

#include "acquisition/Sensors.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "journal/Record.h"
#include "journal/Recorder.h"
#include "journal/Writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>
#include <sstream>

namespace tarnovit::replay {

namespace {

// Hours are not wrapped into days: 3725000 ms gives 1:02:05, and 30 hours give 30:00:00. Parts of
// a second are dropped.
std::string duration(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}

// `text` padded with blanks to `width` characters (not bytes: the labels are Cyrillic UTF-8).
std::string padded(const std::string& text, std::size_t width) {
    std::size_t chars = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a Cyrillic word of 8
    // bytes counts as 4 characters.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    // Text that fills the column or is longer is not cut; one blank still separates it from what
    // follows.
    return chars >= width ? text + " " : text + std::string(width - chars, ' ');
}

std::string share(std::int64_t part, std::int64_t whole) {
    // A run in which the system never worked has no whole to divide by.
    if (whole <= 0) return "-";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

// The rows of a summary, label and value, shared by the single and the side-by-side form.
std::vector<std::pair<std::string, std::string>> rows(const ReplaySummary& s) {
    std::vector<std::pair<std::string, std::string>> r;
    r.emplace_back("прогон", format_log_time(s.first_log_ms) + " .. " + format_log_time(s.last_log_ms) + " (" +
                                 duration(s.last_log_ms - s.first_log_ms) + ")");
    r.emplace_back("строк лога", std::to_string(s.lines) + " (без времени " + std::to_string(s.feed.untimed) +
                                     ", не по порядку " + std::to_string(s.feed.out_of_order) + ")");
    r.emplace_back("тактов", std::to_string(s.ticks));
    r.emplace_back("система работала", duration(s.running_ms));
    r.emplace_back("клапан открыт", share(s.valve_open_ms, s.running_ms) + " (" + duration(s.valve_open_ms) + ")");
    r.emplace_back("движений подъёмника", std::to_string(s.lift_moves));
    r.emplace_back("импульсов охлаждения", std::to_string(s.cooling_pulses));
    r.emplace_back("включений охлаждения змеевика", std::to_string(s.coil_switches));
    // The count is complete, but the times come from the kept actions, so with a full actions list
    // fewer times than restarts may follow.
    std::string restarts = std::to_string(s.restarts);
    for (const Action& a : s.actions)
        if (a.rule == "logger_restart") restarts += " " + format_log_time(a.log_ms);
    r.emplace_back("перезапусков логгера", restarts);
    r.emplace_back("остановок", std::to_string(s.stops.size()));
    if (s.system_starts > 1) r.emplace_back("пусков системы", std::to_string(s.system_starts));
    if (s.feed.clock_steps > 0) {
        // Each step of the log's clock that the feed did not follow, where and how far.
        std::string steps = std::to_string(s.feed.clock_steps) + ", строки поданы с их шагом:";
        for (const ClockStep& c : s.feed.steps) {
            // Steps outside the fed span are not listed, though the count before them includes
            // them.
            if (c.at_ms < s.first_log_ms || c.at_ms > s.last_log_ms) continue;
            // The sign is printed apart from the number, because a step of -30 s has 0 minutes and
            // would lose it: it reads -0:30. Minutes are not turned into hours, so a one-hour step
            // reads +60:00.
            const std::int64_t m = std::llabs(c.step_ms) / 60'000, sec = std::llabs(c.step_ms) / 1000 % 60;
            char by[32];
            std::snprintf(by, sizeof by, "%s%lld:%02lld", c.step_ms < 0 ? "-" : "+", static_cast<long long>(m),
                          static_cast<long long>(sec));
            steps += " " + format_log_time(c.at_ms) + " " + by + (c.zone ? " (переход часового пояса)" : " (часы переведены)");
        }
        // The feed keeps fewer steps than it counted, so the list is marked as incomplete.
        if (s.feed.clock_steps > s.feed.steps.size()) steps += " ...";
        r.emplace_back("скачков часов лога", steps);
    }
    return r;
}

void print_stops(std::ostream& out, const ReplaySummary& s, const std::string& indent) {
    for (const Action& a : s.stops) {
        out << indent << format_log_time(a.log_ms) << "  " << a.rule << "  " << a.reason;
        // Row 0 means the stop was not decided on a particular reading, so no sensor is named.
        if (a.row) out << "  [датчик: " << acquisition::row_name(a.row) << "]";
        out << "\n";
    }
}

} // namespace

void print_summary(std::ostream& out, const std::string& log_path, const ReplayConfig& config, const ReplaySummary& s) {
    out << "Лог: " << log_path << "\n";
    out << "Настройки: " << (config.settings_file.empty() ? "первого запуска" : config.settings_file);
    for (const auto& [name, value] : config.sets) out << ", " << name << "=" << value;
    out << "; режим " << config.mode << "\n";
    for (const auto& [label, value] : rows(s)) out << "  " << padded(label + ":", 32) << value << "\n";
    print_stops(out, s, "    ");
}

void print_comparison(std::ostream& out, const std::string& log_path, const std::string& settings_a,
                      const std::string& settings_b, const ReplaySummary& a, const ReplaySummary& b) {
    out << "Лог: " << log_path << "\n";
    out << "A: " << (settings_a.empty() ? "настройки первого запуска" : settings_a) << "\n";
    out << "B: " << settings_b << "\n";
    const auto ra = rows(a), rb = rows(b);
    out << "  " << padded("", 32) << padded("A", 40) << "B\n";
    for (std::size_t i = 0; i < ra.size(); ++i)
        out << "  " << padded(ra[i].first + ":", 32) << padded(ra[i].second, 40) << rb[i].second
            << (ra[i].second == rb[i].second ? "" : "   *") << "\n";
    out << "Остановки A:\n";
    print_stops(out, a, "    ");
    out << "Остановки B:\n";
    print_stops(out, b, "    ");
    const auto d = first_difference(a, b);
    // True when either run had more actions than it kept.
    const bool cut = a.actions.size() < a.actions_total || b.actions.size() < b.actions_total;
    // With a cut list, a difference at the end of the shorter one may come from the keep limit
    // alone and not from the runs, so it is not reported as one. A difference found earlier lies
    // within both lists and is real.
    if (!d || (cut && d->index >= std::min(a.actions.size(), b.actions.size()))) {
        if (cut)
            out << "Первые " << std::min(a.actions.size(), b.actions.size())
                << " действий совпадают; дальше прогоны не сравнивались (сузьте --from/--to).\n";
        else
            out << "Действия совпадают.\n";
        return;
    }
    const Action& first = parting(*d);
    // The index counts from 0, the printed number from 1. The time is that of the earlier of the
    // two actions.
    out << "Первое расхождение действий (№" << d->index + 1 << ", " << format_log_time(first.log_ms) << "):\n";
    out << "  A: " << (d->a ? format_log_time(d->a->log_ms) + "  " + d->a->rule + "  " + d->a->reason : "нет") << "\n";
    out << "  B: " << (d->b ? format_log_time(d->b->log_ms) + "  " + d->b->rule + "  " + d->b->reason : "нет") << "\n";
}

bool plot_format_known(const std::string& path) {
    auto ends = [&](const char* ext) {
        const std::string e = ext;
        // The path must be longer than the extension, so a bare ".png" is refused. Case matters:
        // "run.PNG" does not pass.
        return path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    return ends(".png") || ends(".svg");
}

namespace {

// Every record to one file, the header first.
class FileSink final : public journal::RecordSink {
public:
    // Writes the header at once, so it comes before any record. The file stays the caller's to
    // close.
    explicit FileSink(std::FILE* f) : f_(f) {
        const std::string h = journal::header_line();
        ok_ = std::fwrite(h.data(), 1, h.size(), f_) == h.size();
    }
    void put(const journal::Record& r) override {
        const std::string line = journal::format_line(r);
        // Once a write has failed, ok_ stays false and later records are skipped, so the failure
        // is still known at close.
        ok_ = ok_ && std::fwrite(line.data(), 1, line.size(), f_) == line.size();
    }
    bool ok() const { return ok_; }

private:
    std::FILE* f_;
    bool ok_ = true;
};

} // namespace

// The recorder holds a plain pointer to the sink. It is declared after the sink and is therefore
// destroyed before it.
struct JournalOutput::Impl {
    std::FILE* file = nullptr;
    std::string path;
    std::int64_t last_midnight = 0;
    const Controller* c = nullptr;
    std::int64_t first_log_ms = 0;
    double speed = 1.0;
    std::int64_t first_day_midnight = 0;
    std::unique_ptr<FileSink> sink;
    std::unique_ptr<journal::Recorder> recorder;
};

JournalOutput::JournalOutput() = default;
// Closes a file that is still open. A destructor has no way to report the error, so a caller who
// needs it calls close() first.
JournalOutput::~JournalOutput() {
    std::string ignored;
    close(ignored);
}

bool JournalOutput::open(const std::string& path, std::int64_t last_day_midnight_ms, std::string& error) {
    impl_ = std::make_unique<Impl>();
    impl_->path = path;
    impl_->last_midnight = last_day_midnight_ms;
    impl_->file = std::fopen(path.c_str(), "w");
    if (!impl_->file) {
        error = std::strerror(errno);
        // After a failed open there is no Impl, so observer() gives nullptr and attach() does
        // nothing. The errno text is taken before this.
        impl_.reset();
        return false;
    }
    impl_->sink = std::make_unique<FileSink>(impl_->file);
    // The lambda keeps the plain Impl pointer; the Impl owns the recorder that holds the lambda,
    // so the pointer lives long enough.
    Impl* self = impl_.get();
    // The wall time of a record: the log time of the controller's clock, on the log's days.
    impl_->recorder = std::make_unique<journal::Recorder>([self]() -> std::pair<std::int64_t, int> {
        // Until attach() there is no controller to ask, and the clock counts as 0.
        const std::int64_t ctl = self->c ? self->c->services().clock->now_ms() : 0;
        // The same conversion as in the replay itself: with a first line at 36000000 and a speed
        // of 10, clock 500 gives 36005000.
        const std::int64_t log_ms = self->first_log_ms + static_cast<std::int64_t>(std::llround(ctl * self->speed));
        const std::int64_t wall = self->first_day_midnight + log_ms;
        const std::time_t secs = static_cast<std::time_t>(wall / 1000);
        std::tm local{};
        // The offset from UTC is looked up for each record's own date, so it follows a change to
        // or from summer time.
        localtime_r(&secs, &local);
        return {wall, static_cast<int>(local.tm_gmtoff)};
    });
    impl_->recorder->add_sink(impl_->sink.get());
    return true;
}

ControllerObserver* JournalOutput::observer() { return impl_ ? impl_->recorder.get() : nullptr; }

void JournalOutput::attach(const Controller& c, std::int64_t first_log_ms, double log_speed,
                           int days) {
    if (!impl_) return;
    impl_->c = &c;
    impl_->first_log_ms = first_log_ms;
    impl_->speed = log_speed;
    // Log time runs on from the first day's midnight, while open() was given the last day's. For 3
    // days this goes back 2 * 86400000 ms; for one day the two are the same.
    impl_->first_day_midnight = impl_->last_midnight - static_cast<std::int64_t>(days - 1) * 86'400'000;
    impl_->recorder->attach(&c);
}

bool JournalOutput::close(std::string& error) {
    // A second close, or one without an open file, counts as success.
    if (!impl_ || !impl_->file) return true;
    // Buffered data may fail to reach the disk only now, so the flush is part of the result. The
    // run must be over, as the sink keeps its own copy of the file pointer.
    const bool ok = impl_->sink->ok() && std::fflush(impl_->file) == 0;
    if (!ok) error = std::strerror(errno);
    std::fclose(impl_->file);
    impl_->file = nullptr;
    return ok;
}

} // namespace tarnovit::replay
