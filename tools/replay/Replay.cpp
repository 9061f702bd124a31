/*
 * Drives a controller through a recorded log by moving a simulated clock up to each line's time
 * and then appending the line to an in-memory log file. The main function first builds a throwaway
 * controller to turn the settings file and overrides into an in-memory settings file, then a
 * second one that reads that file and makes the run. Recorder observes the second controller,
 * counts its decisions and times into the summary, and passes a sample per tick to SampleThinner,
 * which merges samples into ever wider columns. Log time and controller time differ by an offset
 * and the log's speed, so the two lambdas that convert between them must be used wherever they
 * meet.
 */
#include "tools/replay/Replay.h"

#include "acquisition/MemoryLogFileOps.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/ControllerState.h"
#include "core/Decision.h"
#include "core/Doubles.h"
#include "core/Numbers.h"
#include "core/Services.h"
#include "core/SimulatedTime.h"
#include "host/StateView.h"
#include "settings/CodePage.h"
#include "settings/FileOps.h"
#include "settings/MemoryFileOps.h"
#include "settings/SettingsCodec.h"
#include "settings/SettingsFile.h"
#include "settings/TarnovitConf.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::replay {

namespace {

// Holds a reference to the caller's controller pointer, not a copy of it, because the recorder
// goes into the services before the controller is built. The pointer is still null then and is
// filled in later. Each callback does its own counting first and then forwards to the extra
// observer, if there is one.
class Recorder final : public ControllerObserver {
public:
    Recorder(const Controller*& c, ReplaySummary& s, ControllerObserver* extra, std::function<std::int64_t()> now,
             const ReplayConfig& config)
        : c_(c), s_(s), extra_(extra), now_(std::move(now)), on_action_(config.on_action), keep_(config.keep_actions),
          speed_(config.log_speed) {}

    void on_phase(int phase) override {
        if (extra_) extra_->on_phase(phase);
    }
    void on_timer(int id) override {
        // Only marks that a tick came. The sample waits for on_event_end, so that it shows the
        // state after the tick's work is done.
        if (id == Timer::Tick) {
            ++s_.ticks;
            ticked_ = true;
        }
        if (extra_) extra_->on_timer(id);
    }
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override {
        if (extra_) extra_->on_port_write(byte, via, state);
    }
    void on_launch(const std::string& path, bool ok) override {
        if (ok) ++s_.restarts;
        if (extra_) extra_->on_launch(path, ok);
    }
    // Sorts decisions by their rule name, mostly by prefix, so a new rule counts as an action only
    // if it begins with one of these prefixes or is listed by its full name.
    void on_decision(const Decision& d) override {
        const std::string& r = d.rule;
        const bool stop = r.rfind("stop", 0) == 0;
        if (stop || r.rfind("valve_", 0) == 0 || r.rfind("lift_", 0) == 0 || r.rfind("cooling_", 0) == 0 ||
            r == "logger_restart" || r == "system_start") {
            Action a{now_(), r, d.reason, 0};
            // The callback gets the action before the keep limit is applied and before the action
            // is moved into the list. With keep_actions at 2 and five actions, the callback sees
            // five, actions_total is 5 and the list holds two.
            if (on_action_) on_action_(a);
            ++s_.actions_total;
            if (s_.actions.size() < keep_) s_.actions.push_back(std::move(a));
        }
        // A stop goes into both lists, but only this entry carries the reading row; the copy in
        // the actions list keeps row 0.
        if (stop) s_.stops.push_back({now_(), r, d.reason, host::stop_row(d)});
        if (r == "lift_up" || r == "lift_down") ++s_.lift_moves;
        // Seen at the next sample even when over before it.
        if (r == "lift_up") pending_.lift_up = true;
        if (r == "lift_down") pending_.lift_down = true;
        if (r == "logger_restart") pending_.restart = true;
        if (r == "system_start") pending_.start = true;
        if (r == "cooling_on") ++s_.coil_switches;
        // An opening of the valve counts as a cooling pulse only while the controller's par flag
        // is set.
        if (r == "valve_open" && c_ && c_->state().par) ++s_.cooling_pulses;
        if (extra_) extra_->on_decision(d);
    }
    // Credits the time since the previous event to the state that held during it, which is why
    // running_ and open_ are refreshed only after the sums. If the valve opens at 1000 and closes
    // at 1400, the event at 1400 still finds open_ true and adds 400 ms.
    void on_event_end() override {
        const ControllerState& st = c_->state();
        const std::int64_t t = now_();
        // Time with the system running and with the valve open, from one event to the next.
        if (running_) s_.running_ms += t - since_;
        if (running_ && open_) s_.valve_open_ms += t - since_;
        // Moves on even while the system is stopped; otherwise the first event after a start would
        // count the whole standstill as running time.
        since_ = t;
        running_ = st.timer[Timer::Tick].enabled;
        open_ = st.Klapan_status == "1";
        if (ticked_) sample(st, t);
        if (extra_) extra_->on_event_end();
    }
    void sample(const ControllerState& st, std::int64_t t) {
        ticked_ = false;
        // What the page and the journal would have shown at this tick.
        const host::StateView v = host::state_view(st);
        TickSample x;
        x.log_ms = t;
        for (int r = 1; r <= 4; ++r) x.reading[r] = v.rows[r].value;
        // The view's thresholds start at index 0, the sample's at 1; element 0 of the sample stays
        // 0.
        for (int i = 1; i <= 5; ++i) x.threshold[i] = v.thresholds[i - 1].degrees;
        // The scale holds tenths of a degree: a value of 25 becomes 2.5.
        x.tolerance = st.dopusk.value / 10.0;
        x.valve_open = std::string(v.valve) == "open";
        // A move that began and ended since the last sample is known only from pending_, one still
        // under way from an earlier tick only from the view, so both are needed.
        x.lift_up = pending_.lift_up || std::string(v.lift) == "up";
        x.lift_down = pending_.lift_down || std::string(v.lift) == "down";
        x.coil = v.cooling;
        x.coil_bound = v.cooling_bound;
        x.restart = pending_.restart;
        x.start = pending_.start;
        // Clears the flags once they are in a sample, so that a restart or a start is reported by
        // one tick and not by all later ones.
        pending_ = TickSample{};
        thinner_.add(x);
    }
    // A line fed at `log_ms`: a silence since the previous one longer than the watchdog
    // tolerates (its acting bad tick's count of tick periods, in log time) is a gap.
    void line_fed(std::int64_t log_ms) {
        const ControllerState& st = c_->state();
        // With a limit of 5, an interval of 2 s and a log speed of 10 this gives 5 * 2 * 1000 * 10
        // = 100000 ms of log time. It is worked out anew for each line, as the interval may change
        // during the run; the summary keeps the last value.
        s_.gap_ms = static_cast<std::int64_t>(std::llround(st.watchdog.limit * st.Interval.value * 1000.0 * speed_));
        // last_line_ is -1 until a line has been fed, so the first line cannot close a gap.
        if (last_line_ >= 0 && log_ms - last_line_ > s_.gap_ms) thinner_.add_gap({last_line_, log_ms});
        last_line_ = log_ms;
    }
    std::vector<TickSample> samples() const { return thinner_.samples(); }
    const std::vector<LogGap>& gaps() const { return thinner_.gaps(); }

private:
    const Controller*& c_;
    ReplaySummary& s_;
    ControllerObserver* extra_;
    std::function<std::int64_t()> now_;
    std::function<void(const Action&)> on_action_;
    std::size_t keep_;
    double speed_;
    bool running_ = false, open_ = false, ticked_ = false;
    // since_ and last_line_ are both log times, as now_ converts the controller's clock before it
    // is used here.
    std::int64_t since_ = 0, last_line_ = -1;
    TickSample pending_;  // the outputs and events since the last sample
    SampleThinner thinner_;
};

// Widens the pair lo and hi by another pair: lo takes the smaller readings of x_lo, hi the larger
// ones of x_hi, row by row. A row without a reading leaves the other side's value alone. The x
// pair must be the later one in time, because thresholds, tolerance and coil_bound are taken over
// from it.
void merge_into(TickSample& lo, TickSample& hi, const TickSample& x_lo, const TickSample& x_hi) {
    for (int r = 1; r <= 4; ++r) {
        if (x_lo.reading[r] && (!lo.reading[r] || *x_lo.reading[r] < *lo.reading[r])) lo.reading[r] = x_lo.reading[r];
        if (x_hi.reading[r] && (!hi.reading[r] || *x_hi.reading[r] > *hi.reading[r])) hi.reading[r] = x_hi.reading[r];
    }
    for (int i = 0; i < 6; ++i) lo.threshold[i] = hi.threshold[i] = x_hi.threshold[i];
    lo.tolerance = hi.tolerance = x_hi.tolerance;
    lo.coil_bound = hi.coil_bound = x_hi.coil_bound;
    // On anywhere in the column: on in both of its samples.
    auto any = [&](bool TickSample::*flag) { lo.*flag = hi.*flag = lo.*flag || x_lo.*flag || x_hi.*flag; };
    for (bool TickSample::*flag : {&TickSample::valve_open, &TickSample::lift_up, &TickSample::lift_down,
                                   &TickSample::coil, &TickSample::restart, &TickSample::start})
        any(flag);
}

// Applies one NAME=VALUE: a line of the settings file in its file form; any other field by its
// text form (number text, caption) or, for a scale, its whole number.
bool apply_override(Controller& c, const std::string& name, const std::string& value, std::string& error) {
    const FieldInfo* f = find_field(name);
    if (!f) {
        error = "нет поля \"" + name + "\"";
        return false;
    }
    if (f->file_line != 0) {
        // Fields with a line in the settings file go through the same codec as the file, so an
        // override obeys the file's own format.
        if (settings::apply_line(c, f->file_line, value)) return true;
        error = "поле " + name + " не принимает \"" + value + "\"";
        return false;
    }
    FieldRef ref = f->ref(c.state());
    // A text field takes the value as it is, with no check.
    if (auto* text = std::get_if<std::string*>(&ref)) {
        **text = value;
        return true;
    }
    if (std::holds_alternative<Scale*>(ref)) {
        char* end = nullptr;
        const long v = std::strtol(value.c_str(), &end, 10);
        // The whole text must be a number within the signed 16-bit range: "12x" leaves end before
        // the terminator, an empty value is caught on its own, and 40000 is out of range. What
        // fails here falls through to the common error at the end.
        if (end && *end == '\0' && !value.empty() && v >= -32768 && v <= 32767) {
            c.set_scale(name, static_cast<int>(v));
            return true;
        }
    }
    if (auto* flag = std::get_if<bool*>(&ref); flag && (value == "0" || value == "1")) {
        **flag = value == "1";
        return true;
    }
    // Some on/off fields are stored as int; they take the same two values as the bool ones.
    if (auto* box = std::get_if<int*>(&ref); box && (value == "0" || value == "1")) {
        **box = value == "1";
        return true;
    }
    error = "поле " + name + " не принимает \"" + value + "\"";
    return false;
}

// The whole of a settings file the operator named, into `bytes`; empty, or why it cannot be
// read. Far beyond any settings file's size it is refused rather than held in memory.
std::string read_settings_file(const std::string& path, std::string& bytes) {
    constexpr std::size_t kMaxBytes = 64u << 20;
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type check below then refuses both.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::strerror(errno);
    // Closes the descriptor on every return below. A returned errno text is already built by then,
    // so close cannot change it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "не обычный файл";
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no failure; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        // End of file: the empty string means success, also for an empty file.
        if (n == 0) return {};
        // Checked before the append, so `bytes` stays within the limit. On this and on a read
        // error it may already hold part of the file.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxBytes) return "больше 64 МБ: это не файл настроек";
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

// Goes through three steps that can each fail: state to text, text to bytes in the code page,
// bytes to the file. The file is touched only in the last one, so a value that cannot be written
// leaves the old file as it was.
bool write_settings(const Controller& c, settings::FileOps& ops, const std::string& path, const std::string& codepage,
                    std::string& error) {
    int bad_line = 0;
    const auto text = settings::file_text(c.state(), bad_line);
    if (!text) {
        // bad_line is the index file_text left for the field it could not write.
        error = "поле " + settings_lines()[bad_line]->name + ": перевод строки в значении";
        return false;
    }
    const auto bytes = settings::encode(*text, codepage);
    if (!bytes) {
        error = "значение не записывается в кодировке " + codepage;
        return false;
    }
    if (const auto failure = settings::replace_file(ops, path, *bytes)) {
        error = path + ": " + failure->step + ": " + std::strerror(failure->err);
        return false;
    }
    return true;
}

} // namespace

bool run_replay(const LineSource& next, const ReplayConfig& config, ReplaySummary& out, std::string& error,
                const Progress& progress, std::size_t total, ControllerObserver* extra,
                const std::function<void(const Controller&, std::int64_t)>& created) {
    // Clears what an earlier run left, since the recorder only adds to these counts.
    out = ReplaySummary{};
    FeedLine line;
    // The first line to feed, and the log time the controller's clock starts from.
    bool have = next(line);
    while (have && config.from && line.log_ms < *config.from) have = next(line);
    // Untimed lines before the first time are fed with it: the last few of them, as the
    // controller reads only the end of its log.
    std::vector<FeedLine> leading;
    while (have && line.log_ms < 0) {
        // Drops the oldest, so that after 100 untimed lines the last 64 remain.
        if (leading.size() == 64) leading.erase(leading.begin());
        leading.push_back(std::move(line));
        // The line was moved from, so the source gets a fresh one to fill.
        line = FeedLine{};
        have = next(line);
    }
    if (!have) {
        error = config.from ? "в логе нет ни одной строки с " + format_log_time(*config.from)
                            : "в логе нет ни одной строки со временем показаний";
        return false;
    }
    const std::int64_t first = line.log_ms;
    // Written as a negation so that NaN, which compares false with everything, is refused as well;
    // infinity needs the second test.
    if (!(config.log_speed > 0) || !std::isfinite(config.log_speed)) {
        error = "скорость лога должна быть положительным числом";
        return false;
    }
    if (!config.mode.empty() && config.mode != "liquid" && config.mode != "par" && config.mode != "SHIM") {
        error = "режим \"" + config.mode + "\": ожидается liquid, par или SHIM";
        return false;
    }
    // The run's settings file and log live in memory: the controller reads both every tick,
    // and nothing of the run is left on the disk.
    settings::MemoryFileOps settings_files;
    acquisition::MemoryLogFileOps log_files;
    // These two names exist only inside the in-memory file objects.
    const std::string settings_path = "/replay/zuduzad.log";
    const std::string log_path = "/replay/keeper.log";
    if (!config.settings_file.empty()) {
        std::string bytes;
        if (const std::string why = read_settings_file(config.settings_file, bytes); !why.empty()) {
            error = "файл настроек \"" + config.settings_file + "\": " + why;
            return false;
        }
        settings_files.files[settings_path] = std::move(bytes);
    }

    SimClock clock;
    // Drivers that take every byte and keep none, boxes only counted; the watchdog's restarts
    // are counted (the recorder), the recorded log goes on as it was recorded.
    doubles::RecordingDriver port1("replay", ""), port2("replay", "");
    doubles::RecordingSink messages;
    doubles::RecordingLauncher launcher;
    port1.keep = port2.keep = messages.keep = false;
    const Controller* current = nullptr;
    const double speed = config.log_speed;
    // Controller time is log time from the first line, divided by the logger's speed.
    auto to_ctl = [&](std::int64_t log_ms) { return static_cast<std::int64_t>(std::llround((log_ms - first) / speed)); };
    auto to_log = [&](std::int64_t ctl_ms) { return first + static_cast<std::int64_t>(std::llround(ctl_ms * speed)); };
    // The recorder gets log time from this function, so its actions, samples and sums are in log
    // milliseconds whatever the speed.
    Recorder recorder(current, out, extra, [&] { return to_log(clock.now_ms()); }, config);

    ControllerServices svc;
    svc.clock = &clock;
    svc.user = ::geteuid();
    svc.driver1 = &port1;
    svc.driver2 = &port2;
    svc.messages = &messages;
    svc.launcher = config.launcher ? config.launcher : &launcher;
    svc.observer = &recorder;
    svc.decimal_sep = config.decimal_sep;
    svc.settings_codepage = config.codepage;
    svc.settings_path = settings_path;
    svc.settings_file_ops = &settings_files;
    svc.log_file_ops = &log_files;
    // The syntax errors and the two readers' complaints are gathered in one list. Any entry stops
    // the run, but only the first is reported.
    if (!config.conf_file.empty()) {
        std::vector<settings::ConfError> syntax;
        bool found = false;
        const settings::TarnovitConf conf = settings::TarnovitConf::load(config.conf_file, syntax, &found);
        std::vector<std::string> problems;
        for (const settings::ConfError& e : syntax)
            problems.push_back(config.conf_file + (e.line ? ":" + std::to_string(e.line) : std::string()) + ": " + e.text);
        if (!found && syntax.empty()) problems.push_back("файл \"" + config.conf_file + "\" не найден");
        svc.readings = acquisition::readings_config(conf, problems);
        svc.pressure = regulation::pressure_config(conf, problems);
        if (!problems.empty()) {
            error = problems.front();
            return false;
        }
    }

    // The settings the run starts from: the file, the overrides of its lines, the log's path.
    {
        // The setup controller shares the clock and files with the real one but has no observer,
        // so nothing it does is counted in the summary.
        ControllerServices quiet = svc;
        quiet.observer = nullptr;
        Controller setup(quiet);
        setup.create();
        // The outcome of loading is told only by the controller's message text, so this search
        // depends on the exact wording of that message.
        if (!config.settings_file.empty() && setup.state().News.find("Файл настроек загружен.") == std::string::npos) {
            error = "файл настроек \"" + config.settings_file + "\" не прочитан:\n" + setup.state().News;
            return false;
        }
        setup.state().V1_Tag = "0";
        for (const auto& [name, value] : config.sets) {
            const FieldInfo* f = find_field(name);
            // Unknown names are refused here, before the run. The later loop over the same
            // overrides relies on it when it uses find_field's result without a check.
            if (!f) {
                error = "нет поля \"" + name + "\"";
                return false;
            }
            if (f->file_line != 0 && !apply_override(setup, name, value, error)) return false;
        }
        // Comes after the operator's overrides, so that none of them can point the controller at a
        // log other than the one being fed.
        if (!apply_override(setup, "LogPath(1)", log_path, error)) return false;
        // This file is the only way the prepared settings reach the second controller, which reads
        // it in create().
        if (!write_settings(setup, settings_files, settings_path, config.codepage, error)) return false;
    }
    log_files.create(log_path);

    Controller c(svc);
    // Must be set before create(), because the recorder reads the controller's state through this
    // pointer at the end of an event.
    current = &c;
    // Called before create(), so that an observer that needs the controller has it before the
    // first events of its creation.
    if (created) created(c, first);
    c.create();
    if (!config.mode.empty()) c.click(config.mode);
    // Fields the settings file has no line for take their overrides once the window exists.
    for (const auto& [name, value] : config.sets)
        if (find_field(name)->file_line == 0 && !apply_override(c, name, value, error)) return false;
    // A start time before the first line is moved up to it, as controller time begins at 0.
    const std::int64_t start_ctl = config.start_at ? std::max<std::int64_t>(0, to_ctl(*config.start_at)) : 0;
    std::int64_t last = first;
    // True also when no start is wanted: it means that no first press is pending.
    bool started = !config.start;
    // restarted_for is the number of stops already dealt with, so one stop leads to at most one
    // restart.
    std::size_t restarted_for = 0, fed = 0;
    auto after = [](int) { return true; };
    auto events_until = [&](std::int64_t ctl) {
        if (config.events) config.events(c, clock, ctl);
    };
    auto start = [&] {
        c.click("Start_sys_button");
        ++out.system_starts;
    };
    // "Старт системы" again once the system has stood stopped the time asked.
    auto restart_until = [&](std::int64_t ctl) {
        if (config.restart_after_s <= 0 || !started || out.stops.size() == restarted_for || c.state().timer[Timer::Tick].enabled)
            return;
        // With a first line at 0, a speed of 10, a stop at 100000 and a wait of 60 s, this is
        // 10000 + 6000 = 16000 in controller time.
        const std::int64_t at =
            to_ctl(out.stops.back().log_ms) + std::llround(config.restart_after_s * 1000.0 / speed);
        // Not due yet; the next timed line asks again.
        if (at > ctl) return;
        // The restart time may already have passed, and the clock must not be sent backwards.
        run_until(c, clock, std::max(at, clock.now_ms()), after);
        restarted_for = out.stops.size();
        // The timer is looked at again because the run up to this moment may have changed it.
        if (!c.state().timer[Timer::Tick].enabled) start();
    };
    for (const FeedLine& l : leading) log_files.append(log_path, l.bytes);
    // The first timed line is already in hand, so the body runs once before the source is asked
    // again.
    do {
        // A piece is exempt from the `to` limit, so that the feed does not end in the middle of a
        // line.
        if (line.log_ms >= 0 && config.to && line.log_ms > *config.to && !line.piece) break;
        if (line.log_ms >= 0) {
            const std::int64_t t = to_ctl(line.log_ms);
            // The press comes before the first line at or after the start time is appended, with
            // the clock at the start time itself.
            if (!started && start_ctl <= t) {
                run_until(c, clock, start_ctl, after);
                start();
                started = true;
            }
            // Restarts and events stop at t - 1 as well. For a line at controller time 2000 all
            // three calls go up to 1999, then the line is appended, and a tick due at 2000 finds
            // it.
            restart_until(t - 1);
            events_until(t - 1);
            // A line is in the log when a tick of its own millisecond reads it.
            run_until(c, clock, std::max(t - 1, clock.now_ms()), after);
            last = line.log_ms;
            if (!line.piece) recorder.line_fed(line.log_ms);
        }
        // An untimed line comes straight here and is appended without moving the clock, so it
        // shares the time of the line before it.
        log_files.append(log_path, line.bytes);
        if (!line.piece) ++out.lines;
        // fed counts pieces too and advances only when there is a progress callback, so it is not
        // the same number as out.lines.
        if (progress && (++fed % 4096 == 0)) progress(fed, total);
    } while (next(line));
    // One more tick period, so that the last line is read once.
    const std::int64_t end = to_ctl(last) + c.state().Interval.value * 1000LL;
    // No fed line reached the start time, so the system is started after the last of them.
    if (!started) {
        run_until(c, clock, start_ctl, after);
        start();
        started = true;
    }
    restart_until(end);
    events_until(end);
    run_until(c, clock, end, after);
    // With an unknown total of 0 the lines fed stand in for it, so the last report has both
    // numbers equal.
    if (progress) progress(total ? total : fed, total ? total : fed);
    out.first_log_ms = first;
    out.last_log_ms = last;
    out.samples = recorder.samples();
    out.gaps = recorder.gaps();
    return true;
}

bool run_replay(const std::vector<FeedLine>& lines, const ReplayConfig& config, ReplaySummary& out, std::string& error,
                const Progress& progress, ControllerObserver* extra,
                const std::function<void(const Controller&, std::int64_t)>& created) {
    std::size_t i = 0;
    // Copies each line instead of moving it, so the caller can replay the same vector again with
    // other settings.
    const LineSource next = [&](FeedLine& l) {
        if (i >= lines.size()) return false;
        l = lines[i++];
        return true;
    };
    return run_replay(next, config, out, error, progress, lines.size(), extra, created);
}

void SampleThinner::add(const TickSample& x) {
    if (origin_ < 0) origin_ = x.log_ms;
    // Columns are counted from the first sample: with an origin of 5000 and a width of 1000, a
    // tick at 7400 gets index 2.
    const std::int64_t index = (x.log_ms - origin_) / width_;
    // The test is >= and not ==, so a sample whose time went backwards joins the last column and
    // the indices stay in rising order.
    if (!columns_.empty() && columns_.back().index >= index) {
        Column& c = columns_.back();
        merge_into(c.lo, c.hi, x, x);
        ++c.ticks;
        return;
    }
    // A new column starts with the same sample as its lowest and its highest. Spans without ticks
    // get no column, so indices can have holes.
    columns_.push_back({index, x.log_ms, 1, x, x});
    if (columns_.size() > 2 * kMaxColumns) halve();
}

void SampleThinner::add_gap(const LogGap& g) {
    // With a join distance of 1000, a gap that starts 400 ms after the last one ended extends it.
    // The max keeps the end in place if the new gap ends earlier.
    if (!gaps_.empty() && g.from_ms - gaps_.back().to_ms < gap_join_)
        gaps_.back().to_ms = std::max(gaps_.back().to_ms, g.to_ms);
    else
        gaps_.push_back(g);
    // Columns are made by ticks only: a stopped system's silences join at twice the width.
    while (gaps_.size() > 2 * kMaxColumns) {
        gap_join_ *= 2;
        join_gaps();
    }
}

// Compares each gap with the last one kept, already extended, so a chain of close gaps becomes
// one.
void SampleThinner::join_gaps() {
    std::vector<LogGap> out;
    for (const LogGap& g : gaps_)
        if (!out.empty() && g.from_ms - out.back().to_ms < gap_join_)
            out.back().to_ms = std::max(out.back().to_ms, g.to_ms);
        else
            out.push_back(g);
    gaps_ = std::move(out);
}

void SampleThinner::halve() {
    width_ *= 2;
    // The join distance may already be wider than a column, because add_gap doubles it on its own;
    // it is never made smaller.
    if (gap_join_ < width_) {
        gap_join_ = width_;
        join_gaps();
    }
    std::vector<Column> out;
    out.reserve(kMaxColumns + 1);
    for (Column& c : columns_) {
        // Halving the index gives the same column as a division by the doubled width: the tick
        // 2400 ms after the origin had index 2 at width 1000 and has 2400 / 2000 = 1 now.
        // Neighbours 2 and 3 meet in column 1, which keeps the earlier t0.
        c.index /= 2;
        if (!out.empty() && out.back().index == c.index) {
            merge_into(out.back().lo, out.back().hi, c.lo, c.hi);
            out.back().ticks += c.ticks;
        } else {
            out.push_back(c);
        }
    }
    columns_ = std::move(out);
}

std::vector<TickSample> SampleThinner::samples() const {
    std::vector<TickSample> out;
    out.reserve(columns_.size() * 2);
    for (const Column& c : columns_) {
        TickSample lo = c.lo;
        lo.log_ms = c.t0;
        out.push_back(lo);
        // A column with a single tick has equal lowest and highest values, so one sample is
        // enough.
        if (c.ticks > 1) {
            TickSample hi = c.hi;
            // The second sample is set half a column later, so that the two do not share one time.
            hi.log_ms = c.t0 + width_ / 2;
            hi.restart = hi.start = false;  // marked once, at the column's start
            out.push_back(hi);
        }
    }
    return out;
}

// Compares rule and time only; a different reason text is no difference. Just the kept actions are
// seen, not those counted beyond the limit.
std::optional<Difference> first_difference(const ReplaySummary& a, const ReplaySummary& b, std::int64_t tolerance_ms) {
    const std::size_t n = std::min(a.actions.size(), b.actions.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Action &x = a.actions[i], &y = b.actions[i];
        if (x.rule != y.rule || std::llabs(x.log_ms - y.log_ms) > tolerance_ms) return Difference{i, x, y};
    }
    if (a.actions.size() == b.actions.size()) return std::nullopt;
    // All common actions agree and one list is longer. With 3 and 5 actions the index is 3, `a`
    // stays empty and `b` is the fourth action of the longer list.
    Difference d{n, std::nullopt, std::nullopt};
    if (n < a.actions.size()) d.a = a.actions[n];
    if (n < b.actions.size()) d.b = b.actions[n];
    return d;
}

} // namespace tarnovit::replay
