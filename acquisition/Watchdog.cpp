#include "acquisition/Watchdog.h"

#include "acquisition/LogReader.h"
#include "acquisition/ProgramLauncher.h"
#include "acquisition/Sensors.h"
#include "acquisition/StartTrust.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "core/StartStop.h"
#include "core/TickError.h"

#include <cerrno>
#include <cmath>
#include <string>
#include <unistd.h>

namespace tarnovit::acquisition {

namespace {

constexpr const char* kTimeStands = "время показаний не меняется";
constexpr const char* kLogUnreadable = "лог не читается";

void count_bad(Controller& c, std::string cause) {
    ControllerState& s = c.state();
    s.watchdog.cause = std::move(cause);
    s.time_error = c.fmt(c.to_double(s.time_error, "time_error") + 1);
}

// What the stop names after "СИСТЕМА ОСТАНОВЛЕНА": the log's own failure, the specified text
// when its time stood still, or the sensor and its value when the time moved.
std::string stop_head(const ControllerState& s) {
    if (!s.readings.log_error.empty()) return s.readings.log_error;
    if (s.watchdog.cause.empty() || s.watchdog.cause == kTimeStands) return "В логе темп-кипера не меняется время показаний";
    return "Отказ датчика: " + s.watchdog.cause;
}

} // namespace

void staleness_count(Controller& c, std::string_view line) {
    ControllerState& s = c.state();
    s.time_log2 = reading_time(line);
    refresh_rows(s);
    std::string cause;
    if (s.time_log1 == s.time_log2) cause = kTimeStands;
    for (int r = 1; r <= 4 && cause.empty(); ++r)
        if (read_error(s, r)) {
            const std::string& f = s.readings.failure[r];
            cause = row_name(r) + " " + (f == s.T[r] ? f : "(" + f + ")");
        }
    if (!cause.empty()) {
        count_bad(c, std::move(cause));
    } else {
        s.time_error = "0";
        s.Ch_log_Tag = "0";
        s.watchdog.cause.clear();
        s.watchdog.refused.clear();
    }
    s.time_log1 = s.time_log2;
}

void unreadable_log_count(Controller& c) noexcept {
    try {
        count_bad(c, kLogUnreadable);
    } catch (...) {
    }
}

bool watchdog_decision(Controller& c) {
    ControllerState& s = c.state();
    if (s.Ch_log != 1) return false;
    const bool restarted = c.to_double(s.Ch_log_Tag, "Ch_log.Tag") != 0;
    // A log still unreadable after the restart, for a reason no logger started afresh can mend
    // (a directory, a FIFO, no permission), stops at once rather than after another run.
    const bool hopeless = restarted && !s.readings.log_error.empty() && s.readings.log_errno != ENOENT;
    if (!hopeless && !(c.to_double(s.time_error, "time_error") > numbers::parse_prefix(s.time_error_def)))
        return false;
    const std::string why = s.watchdog.cause.empty() ? std::string() : " (" + s.watchdog.cause + ")";
    if (!restarted) {
        c.decide("logger_restart", s.time_error + " плохих тиков > " + s.time_error_def + why + ": перезапуск " + s.Path);
        s.time_error = "0";
        s.Ch_log_Tag = "1";
        std::string error;
        ProgramLauncher* launcher = c.services().launcher;
        // A refused start counts as a failed one; a restart that cannot happen cannot help, so
        // the system stops at once, the news telling why.
        error = refused_start(c.services().settings_path, s.Path, c.services().user);
        bool ok = error.empty() && launcher && launcher->launch(s.Path, error);
        if (!launcher && error.empty()) error = "Запуск программы \"" + s.Path + "\" недоступен";
        if (ControllerObserver* o = c.services().observer) {
            o->on_input({"launch", ok ? "ok" : "failed", error});
            o->on_launch(s.Path, ok);
        }
        if (ok) return false;
        s.watchdog.refused = error;
        s.Ch_log_Tag = "0";
        s.News_Tag = stop_head(s) + "\r\nПерезапуск логгера не удался: " + error;
        system_stop(c, "stop_logger", "перезапуск логгера не удался" + why + ": " + error);
        return true;
    }
    const std::string bad = s.time_error;
    s.Ch_log_Tag = "0";
    s.News_Tag = stop_head(s);
    system_stop(c, "stop_logger", hopeless ? "лог не читается и после перезапуска: " + s.readings.log_error
                                           : bad + " плохих тиков > " + s.time_error_def + " после перезапуска" + why);
    return true;
}

std::string watchdog_view(Controller& c) noexcept {
    ControllerState& s = c.state();
    ControllerState::WatchdogView& w = s.watchdog;
    try {
        w.bad = static_cast<int>(numbers::parse_prefix(s.time_error));
        const double def = numbers::parse_prefix(s.time_error_def);
        w.limit = std::isfinite(def) && def > -1 && def < 1e6 ? static_cast<int>(std::floor(def)) + 1 : 0;
        w.restarted = numbers::parse_prefix(s.Ch_log_Tag) != 0;
        std::string line;
        // With Ch_log unchecked the operator asked the watchdog to do nothing: no line.
        if (s.Ch_log == 1 && !w.cause.empty() && (w.bad > 0 || w.restarted)) {
            line = w.cause == kTimeStands      ? "Лог не обновляется: "
                   : w.cause == kLogUnreadable ? "Лог не читается: "
                                               : "Отказ датчика: " + w.cause + ", ";
            if (w.restarted) line += "логгер перезапущен, ";
            line += std::to_string(w.bad) + " из " + std::to_string(w.limit);
        }
        if (!w.refused.empty()) line += (line.empty() ? "" : "\r\n") + std::string("Перезапуск логгера не удался: ") + w.refused;
        w.line = line;
        // A stopped system's news already names the refusal; a running one shows the line.
        return c.timers().enabled(Timer::Tick) ? line : std::string();
    } catch (...) {
        return {};
    }
}

bool stuck_stop(Controller& c) {
    ControllerState& s = c.state();
    const int r = s.readings.stuck_stop;
    if (r == 0) return false;
    s.readings.stuck_stop = 0;
    s.News_Tag = "Показание датчика не меняется: " + row_name(r);
    system_stop(c, "stop_reading_stuck", row_name(r) + " " + s.T[r] + " без изменений " +
                                             c.fmt(c.services().readings.stuck_minutes) + " мин");
    return true;
}

} // namespace tarnovit::acquisition
