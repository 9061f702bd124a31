#pragma once
// Watches that the outside logger keeps logging: restarts it once, then stops the system.

#include <string>
#include <string_view>

namespace tarnovit {
class Controller;
}

namespace tarnovit::acquisition {

void staleness_count(Controller& c, std::string_view line);  // phase 7
// Phase 7 of a tick whose log read failed: a bad tick (time_log1 and time_log2 are left alone).
// Never throws: a time_error that is no number is the watchdog decision's error to report.
void unreadable_log_count(Controller& c) noexcept;
// Phase 10; true when it stopped the system (the tick ends). A restart that cannot happen (the
// start refused or failing) or cannot help (the log still unreadable for a reason other than a
// missing file) stops at once.
bool watchdog_decision(Controller& c);
// The end of a tick: ControllerState::watchdog from the count, and the line a running system
// shows at the end of its news ("Лог не обновляется: 3 из 6"), empty when there is none.
std::string watchdog_view(Controller& c) noexcept;
// Phase 10 after the watchdog: a row the reading checks found stuck stops the system when
// [readings] stuck_stops asks for it; true when it stopped (the tick ends).
bool stuck_stop(Controller& c);

} // namespace tarnovit::acquisition
