#pragma once
// Interval assignment for the take-off timers (internal to regulation/).

#include "core/Controller.h"

namespace tarnovit::regulation {

// Rounds a duration in ms half to even and makes it the timer's interval (an enabled timer
// counts it from now). A value that no timer can hold is the operation's error, with the value.
inline void assign_interval(Controller& c, int id, double ms) {
    c.timers().set_interval(id, c.interval_ms(id, ms));
}

// The same for the interval of a pulse or phase that may still be running: a running one keeps
// its own end, and the new interval serves the next time the timer is enabled. The regulation
// assigns these intervals at every tick; restarting the count would prolong a pulse that runs
// out in the tick's own millisecond (and fires just after it) by a whole pulse, and would never
// let a pulse longer than the tick period end.
inline void assign_next_interval(Controller& c, int id, double ms) {
    c.timers().set_interval_keeping_count(id, c.interval_ms(id, ms));
}

// Counts a timer from now, whether or not it was running.
inline void restart(Controller& c, int id) {
    c.timers().disable(id);
    c.timers().enable(id);
}

} // namespace tarnovit::regulation
