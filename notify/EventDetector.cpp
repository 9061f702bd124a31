/*
 * Collects what the controller reports during one event and turns changes into records for the
 * sinks. The callbacks for a tick, a failed launch and a stop only note what happened;
 * on_event_end then reads the controller's state and raises the news. Port writes, the first open
 * valve and the logger restart are raised at once. Flags remember the condition last seen, so one
 * that lasts is told once. Without an attached controller on_event_end raises nothing.
 */
#include "notify/EventDetector.h"

#include "acquisition/Sensors.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "host/RemoteStopper.h"

#include <cmath>

namespace tarnovit::notify {
namespace {

// Carriage returns vanish and newlines become separators, except before any text: "a\r\nb" gives
// "a / b".
std::string one_line(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') continue;
        if (text[i] == '\n') {
            if (!out.empty()) out += " / ";
            continue;
        }
        out += text[i];
    }
    return out;
}

// The origin of a remote stop named in the news ("Стоп системы: команда по сети (MQTT)").
std::optional<std::string> remote_origin(const std::string& news) {
    // Built from the same function that words the line, with an empty origin, so the search text
    // follows its wording. The origin is what stands between that prefix and the next ")"; the
    // last match in the news wins.
    static const std::string head = host::remote_stop_line("");
    const std::string open = head.substr(0, head.size() - 1);  // without ")"
    const std::size_t at = news.rfind(open);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + open.size(), close = news.find(')', from);
    if (close == std::string::npos) return std::nullopt;
    return news.substr(from, close - from);
}

} // namespace

// Sinks are not owned and cannot be removed, so each must outlive the last raise(). Null is
// ignored.
void EventDetector::add_sink(EventSink* sink) {
    std::lock_guard lock(sinks_mu_);
    if (sink) sinks_.push_back(sink);
}

void EventDetector::raise(Event e) {
    // The lock is held while the sinks run: calls to them never overlap, and a sink that raised an
    // event from its own raise() would deadlock.
    std::lock_guard lock(sinks_mu_);
    for (EventSink* s : sinks_) s->raise(e);
}

Event EventDetector::make(std::string kind, Level level, std::string text) const {
    Event e;
    e.kind = std::move(kind);
    e.level = level;
    e.text = std::move(text);
    // Without a controller or clock t_ms stays 0. wall_ms is left at 0 here for a sink to fill in.
    if (c_ && c_->services().clock) e.t_ms = c_->services().clock->now_ms();
    return e;
}

// The readings of the active rows, as the window shows them; a row whose reading failed says so
// instead of a number that was not read.
void EventDetector::add_readings(Event& e) const {
    if (!c_) return;
    const ControllerState& s = c_->state();
    for (int r = 1; r <= 4; ++r) {
        if (!acquisition::row_active(s, r)) continue;
        e.values.emplace_back(acquisition::row_name(r), acquisition::read_error(s, r) ? "ошибка чтения (" + s.T[r] + ")" : s.T[r]);
    }
}

void EventDetector::on_timer(int id) {
    if (id == Timer::Tick) ticked_ = true;
}

void EventDetector::on_port_write(std::uint8_t byte, int via, const std::string& state) {
    const bool failed = via == 0;
    // Only a change gets past this line. The flag starts false, so a first write that succeeds is
    // silent.
    if (failed == output_failed_) return;
    output_failed_ = failed;
    Event e = failed ? make("output_failed", Level::Alarm, "Выходы не отвечают: байт не дошёл до порта")
                     : make("output_recovered", Level::Notice, "Выходы снова отвечают");
    e.values.emplace_back("байт", std::to_string(byte));
    if (!failed) e.values.emplace_back("драйвер", std::to_string(via));
    e.values.emplace_back("выходы", state);
    raise(std::move(e));
}

void EventDetector::on_launch(const std::string& path, bool ok) {
    // Kept until on_event_end, which pairs the path with the news text as it stands then.
    if (!ok) failed_launch_ = path;
}

void EventDetector::on_decision(const Decision& d) {
    if (d.rule == "system_start") {
        // A new run may tell its first valve and its tank again, and a sensor that is still bad
        // counts as newly failed at the next tick.
        valve_opened_ = false;
        tank_told_ = false;
        sensor_bad_ = {};
    } else if (d.rule.rfind("stop", 0) == 0) {
        // The program's final stop of a system that was not running stops nothing.
        if (d.rule == "stop" && c_ && !c_->state().timer[Timer::Tick].enabled) return;
        // Held back, since its text comes from the news at the end of the event. A second stop in
        // the same event replaces the first.
        stop_ = d;
    } else if (d.rule == "logger_restart") {
        Event e = make("logger_restart", Level::Notice, "Сторож перезапускает программу регистратора");
        e.values.emplace_back("причина", d.reason);
        if (c_) e.values.emplace_back("программа", c_->state().Path);
        raise(std::move(e));
    } else if (d.rule == "valve_open" && !valve_opened_) {
        valve_opened_ = true;
        Event e = make("first_valve_open", Level::Notice, "Первый отбор: клапан открыт");
        e.values.emplace_back("причина", d.reason);
        add_readings(e);
        raise(std::move(e));
    }
}

void EventDetector::sensors() {
    const ControllerState& s = c_->state();
    for (int r = 1; r <= 4; ++r) {
        const bool bad = acquisition::read_error(s, r);
        // Compares with the last tick that was checked, so a row that stays bad for many ticks
        // raises one alarm and one recovery.
        if (bad == sensor_bad_[r]) continue;
        sensor_bad_[r] = bad;
        const std::string name = acquisition::row_name(r);
        Event e = bad ? make("sensor_failed", Level::Alarm, "Нет достоверного показания: " + name)
                      : make("sensor_recovered", Level::Notice, "Показание снова достоверно: " + name);
        e.values.emplace_back("датчик", name);
        e.values.emplace_back("показание", s.T[r]);
        raise(std::move(e));
    }
}

void EventDetector::tank() {
    if (!opt_.tank_margin || tank_told_) return;
    const ControllerState& s = c_->state();
    if (!acquisition::row_active(s, 3) || acquisition::read_error(s, 3)) return;
    // The limit is stored in tenths: 980 is 98.0 degrees. With a margin of 1, readings from 97.0
    // to 98.0 raise the event.
    const double t = acquisition::reading(s, 3), limit = s.V[3].value / 10.0;
    // The finite check is needed because NaN fails both comparisons and would pass as close. Above
    // the limit nothing is raised and tank_told_ stays clear.
    if (!std::isfinite(t) || t < limit - *opt_.tank_margin || t > limit) return;
    tank_told_ = true;
    Event e = make("tank_near_limit", Level::Notice, "Бак близко к пределу: " + c_->fmt(t) + " из " + c_->fmt(limit));
    e.values.emplace_back("бак", s.T[3]);
    e.values.emplace_back("предел", c_->fmt(limit));
    e.values.emplace_back("запас", c_->fmt(*opt_.tank_margin));
    raise(std::move(e));
}

void EventDetector::on_event_end() {
    // All three notes are taken and cleared before any return, so none leaks into the next event.
    const bool ticked = std::exchange(ticked_, false);
    std::optional<Decision> stop = std::exchange(stop_, std::nullopt);
    std::optional<std::string> launch = std::exchange(failed_launch_, std::nullopt);
    if (!c_) return;
    const ControllerState& s = c_->state();
    if (launch) {
        Event e = make("logger_restart_failed", Level::Alarm, "Программу регистратора не удалось запустить: " + *launch);
        e.values.emplace_back("программа", *launch);
        e.values.emplace_back("ошибка", one_line(s.News));
        raise(std::move(e));
    }
    // In an event that stops the system the stop speaks alone: sensor and tank changes of that
    // tick are neither told nor remembered.
    if (ticked && !stop) {
        sensors();
        tank();
    }
    if (stop) {
        Event e;
        if (stop->rule == "stop_operator") {
            // The rule is the same for a local and a remote operator stop; only the news line
            // tells them apart.
            if (auto origin = remote_origin(s.News)) {
                e = make("stop_remote", Level::Notice, "Система остановлена командой по сети (" + *origin + ")");
                e.values.emplace_back("источник", *origin);
            } else {
                e = make("stop_operator", Level::Notice, "Система остановлена оператором");
            }
        } else {
            // Any other stop is an alarm, and its rule name becomes the event's kind.
            e = make(stop->rule, Level::Alarm, "СИСТЕМА ОСТАНОВЛЕНА: " + one_line(s.News_Tag));
        }
        e.values.emplace_back("причина", stop->reason);
        add_readings(e);
        raise(std::move(e));
    }
}

} // namespace tarnovit::notify
