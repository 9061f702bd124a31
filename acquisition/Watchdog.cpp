#include "acquisition/Watchdog.h"

#include "acquisition/LogReader.h"
#include "acquisition/ProgramLauncher.h"
#include "acquisition/Sensors.h"
#include "acquisition/StartTrust.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "core/StartStop.h"
#include "core/TickError.h"

#include <unistd.h>

namespace tarnovit::acquisition {

void staleness_count(Controller& c, std::string_view line) {
    ControllerState& s = c.state();
    s.time_log2 = reading_time(line);
    bool bad = s.time_log1 == s.time_log2;
    for (int r = 1; r <= 4 && !bad; ++r)
        if (read_error(s, r)) bad = true;
    if (bad) {
        s.time_error = c.fmt(c.to_double(s.time_error, "time_error") + 1);
    } else {
        s.time_error = "0";
        s.Ch_log_Tag = "0";
    }
    s.time_log1 = s.time_log2;
}

void unreadable_log_count(Controller& c) noexcept {
    ControllerState& s = c.state();
    try {
        s.time_error = c.fmt(c.to_double(s.time_error, "time_error") + 1);
    } catch (...) {
    }
}

bool watchdog_decision(Controller& c) {
    ControllerState& s = c.state();
    if (s.Ch_log != 1) return false;
    if (!(c.to_double(s.time_error, "time_error") > numbers::parse_prefix(s.time_error_def))) return false;
    if (c.to_double(s.Ch_log_Tag, "Ch_log.Tag") == 0) {
        c.decide("logger_restart", s.time_error + " плохих тиков > " + s.time_error_def + ": перезапуск " + s.Path);
        s.time_error = "0";
        s.Ch_log_Tag = "1";
        std::string error;
        ProgramLauncher* launcher = c.services().launcher;
        // A refused start counts as a failed one: the news tells why, and the next run of bad
        // ticks stops the system.
        error = refused_start(c.services().settings_path, s.Path, ::geteuid());
        bool ok = error.empty() && launcher && launcher->launch(s.Path, error);
        if (!launcher && error.empty()) error = "Запуск программы \"" + s.Path + "\" недоступен";
        if (ControllerObserver* o = c.services().observer) o->on_launch(s.Path, ok);
        if (!ok) throw TickError(error);
        return false;
    }
    const std::string bad = s.time_error;
    s.Ch_log_Tag = "0";
    s.News_Tag = "В логе темп-кипера не меняется время показаний";
    system_stop(c, "stop_logger", bad + " плохих тиков > " + s.time_error_def + " после перезапуска");
    return true;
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
