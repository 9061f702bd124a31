#pragma once
// Simulated time for tests, scenarios, the soak and the benchmarks: lets time pass on a SimClock
// up to `target`, firing each timer that falls due in order at its own millisecond.

#include "core/Clock.h"
#include "core/Controller.h"

#include <algorithm>
#include <cstdint>

namespace tarnovit {

// `after(id)` runs after each timer event (to trace it or check invariants); returning false
// stops the run there, with the clock at that event.
template <typename After>
bool run_until(Controller& c, SimClock& clock, std::int64_t target, After&& after) {
    while (auto due = c.next_due()) {
        if (*due > target) break;
        clock.set(std::max(*due, clock.now_ms()));
        auto id = c.timers().take_due(clock.now_ms());
        if (!id) break;
        c.fire_timer(*id);
        if (!after(*id)) return false;
    }
    clock.set(target);
    return true;
}

inline void run_until(Controller& c, SimClock& clock, std::int64_t target) {
    run_until(c, clock, target, [](int) { return true; });
}

} // namespace tarnovit
