#include "journal/Recorder.h"

#include "acquisition/LogReader.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "regulation/Pressure.h"

#include <chrono>
#include <ctime>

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
    return {ms, static_cast<int>(local.tm_gmtoff)};
}

Record Recorder::snapshot(std::int64_t mono_ms, int port) const {
    const ControllerState& s = c_->state();
    Record r;
    std::tie(r.wall_ms, r.utc_offset_s) = wall_();
    r.mono_ms = mono_ms;
    const std::string& line = c_->last_line();
    for (int k = 1; k <= 5; ++k) {
        r.readings[k - 1] = trimmed(acquisition::sensor_column(line, k));
        // The dephlegmator's and the packing's as compared (the air's pressure may move them).
        const double tenths = k <= 2 ? regulation::threshold_tenths(s, k) : s.V[k].value;
        r.thresholds[k - 1] = numbers::format(tenths / 10.0, '.');
    }
    r.port = port;
    r.valve = valve_;
    r.lift = lift_;
    r.cooling = cooling_;
    r.system = system_;
    r.news = first_line(s.News);
    return r;
}

void Recorder::emit(const Record& r) {
    for (RecordSink* sink : sinks_) sink->put(r);
}

void Recorder::flush_pending(int port) {
    if (!pending_ || !c_) return;
    Record r = snapshot(pending_->t_ms, port);
    r.event = true;
    r.rule = pending_->rule;
    r.reason = pending_->reason;
    pending_.reset();
    emit(r);
}

void Recorder::on_timer(int id) {
    if (id == 1) in_tick_ = true;
}

void Recorder::on_decision(const Decision& d) {
    flush_pending(last_port_);  // a decision that wrote nothing (a program restart)
    const std::string& rule = d.rule;
    if (rule == "valve_open") valve_ = "open";
    else if (rule == "valve_close") valve_ = "closed";
    else if (rule == "lift_up") lift_ = "up";
    else if (rule == "lift_down") lift_ = "down";
    else if (rule == "lift_stop") lift_ = "stop";
    else if (rule == "cooling_on") cooling_ = "on";
    else if (rule == "cooling_off") cooling_ = "off";
    else if (rule == "system_start") system_ = "run";
    else if (rule.rfind("stop", 0) == 0) system_ = "stop";
    pending_ = d;
}

void Recorder::on_port_write(std::uint8_t byte, int, const std::string&) {
    last_port_ = byte;
    flush_pending(byte);
}

void Recorder::on_event_end() {
    flush_pending(last_port_);
    if (in_tick_ && c_) emit(snapshot(c_->services().clock->now_ms(), last_port_));
    in_tick_ = false;
}

} // namespace tarnovit::journal
