/*
 * Turns the controller's callbacks into journal lines and hands them to each sink. A decision
 * waits in pending_ until a port write, the next decision or the event's end gives it a port byte;
 * it then waits in events_ until on_event_end, which adds the controller's state. Inputs skip that
 * wait, except that those before the first port write are held back until that write or the first
 * event's end. A tick adds one more record after its event lines.
 */
#include "journal/Recorder.h"

#include "acquisition/LogReader.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "host/StateView.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace tarnovit::journal {
namespace {

std::string trimmed(std::string s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

} // namespace

std::pair<std::int64_t, int> Recorder::system_wall_clock() {
    using namespace std::chrono;
    const std::int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    // tm_gmtoff is in seconds east of UTC and holds for this very moment, daylight saving
    // included.
    return {ms, static_cast<int>(local.tm_gmtoff)};
}

// Takes the time, readings and port as they are now; the thresholds and state words stay at their
// defaults until fill_state runs in emit.
Record Recorder::snapshot(std::int64_t mono_ms, int port) const {
    Record r;
    std::tie(r.wall_ms, r.utc_offset_s) = wall_();
    r.mono_ms = mono_ms;
    const std::string& line = c_->last_line();
    for (int k = 1; k <= 5; ++k) r.readings[k - 1] = trimmed(acquisition::sensor_column(line, k));
    r.port = port;
    return r;
}

void Recorder::fill_state(Record& r) const {
    // The state words as every view reports them, in the journal's own vocabulary.
    const ControllerState& s = c_->state();
    const host::StateView v = host::state_view(s);
    for (int k = 1; k <= 5; ++k) r.thresholds[k - 1] = numbers::format(v.thresholds[k - 1].degrees, '.');
    r.valve = std::string(v.valve) == "open" ? "open" : "closed";
    // Only "stopped" is renamed; the other lift words pass unchanged and must be ones that
    // parse_line accepts.
    r.lift = std::string(v.lift) == "stopped" ? "stop" : v.lift;
    r.cooling = v.cooling ? "on" : "off";
    r.system = v.running ? "run" : "stop";
    r.news = first_line(s.News);
}

void Recorder::emit(Record& r) {
    fill_state(r);
    for (RecordSink* sink : sinks_) sink->put(r);
}

void Recorder::flush_pending(int port) {
    if (!pending_ || !c_) return;
    // Stamped with the decision's own monotonic time, though the wall time is that of this call.
    Record r = snapshot(pending_->t_ms, port);
    r.event = true;
    r.rule = pending_->rule;
    r.reason = pending_->reason;
    pending_.reset();
    // Written at the event's end, when the state shows what the decision did.
    events_.push_back(std::move(r));
}

void Recorder::on_timer(int id) {
    if (id != Timer::Tick) return;
    // Stays set until on_event_end, which writes the tick record because of it.
    in_tick_ = true;
    if (c_) tick_began_ms_ = c_->services().clock->now_ms();
}

void Recorder::put_input(std::int64_t mono_ms, std::string what, std::string name, std::string value) {
    Input in;
    std::tie(in.wall_ms, in.utc_offset_s) = wall_();
    in.mono_ms = mono_ms;
    in.what = std::move(what);
    in.name = std::move(name);
    in.value = std::move(value);
    if (!port_seen_) {
        held_.push_back(std::move(in));
        return;
    }
    for (RecordSink* sink : sinks_) sink->put_input(in);
}

void Recorder::release_held() {
    port_seen_ = true;
    for (const Input& in : held_)
        for (RecordSink* sink : sinks_) sink->put_input(in);
    held_.clear();
}

void Recorder::on_input(const ControllerInput& in) {
    if (!c_) return;
    const std::int64_t now = c_->services().clock->now_ms();
    if (in.what == "line") {
        // Lines A, A, B are written as A, "=", B. The mark stands for the line read just before,
        // so a reader has to carry that line along.
        if (last_line_ && *last_line_ == in.value) {
            put_input(tick_began_ms_, "line", "=", {});
        } else {
            put_input(tick_began_ms_, "line", {}, in.value);
            last_line_ = in.value;
        }
        return;
    }
    if (in.what == "log_error") {
        // After a failed read the next line is written in full, even if it equals the one before
        // the failure.
        last_line_.reset();
        put_input(tick_began_ms_, in.what, in.name, in.value);
        return;
    }
    put_input(now, in.what, in.name, in.value);
    if (in.what == "create") {
        // The settings as the creation's load is about to find them.
        last_line_.reset();
        const std::string& path = c_->services().settings_path;
        // Cleared first and copied right after the open, so that open_err belongs to this open and
        // not to an earlier or later call.
        errno = 0;
        std::ifstream f(path, std::ios::binary);
        const int open_err = errno;
        std::ostringstream bytes;
        if (f) bytes << f.rdbuf();
        if (f && !f.bad()) put_input(now, "settings", path, bytes.str());
        else if (open_err == ENOENT) put_input(now, "settings", {}, {});  // a first start
        else put_input(now, "settings", {}, std::strerror(open_err ? open_err : EIO));
    }
}

void Recorder::on_decision(const Decision& d) {
    flush_pending(last_port_);  // a decision that wrote nothing (a program restart)
    pending_ = d;
}

void Recorder::on_port_write(std::uint8_t byte, int, const std::string&) {
    // Held inputs go out before this event's records, which wait for on_event_end, so the journal
    // keeps causes ahead of effects.
    if (!port_seen_) release_held();
    last_port_ = byte;
    flush_pending(byte);
}

void Recorder::on_event_end() {
    if (!port_seen_) release_held();
    flush_pending(last_port_);
    // The state is read now, so several decisions in one event all show the state at its end, each
    // with its own port byte.
    for (Record& r : events_) emit(r);
    events_.clear();
    if (in_tick_ && c_) {
        Record r = snapshot(c_->services().clock->now_ms(), last_port_);
        emit(r);
    }
    in_tick_ = false;
}

} // namespace tarnovit::journal
