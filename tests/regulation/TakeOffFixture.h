#pragma once
// A started controller with the valve on pins 0 (open) and 1 (close) and the lift on pins 2 (up)
// and 3 (down), lift moves short enough to end within a tick, and the watchdog left out.

#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnovit::test {

struct TakeOff : Harness {
    explicit TakeOff(char sep = '.') : Harness(sep) {
        s().role(OutputRole::ValveOpen)[1] = true;
        s().role(OutputRole::ValveClose)[2] = true;
        s().role(OutputRole::LiftUp)[3] = true;
        s().role(OutputRole::LiftDown)[4] = true;
        s().Ch_log = 0;
        s().lift_speed = "100";  // up 400 ms, down 100 ms
        reading("80.0", "70.0");
        started();
    }

    // The next ticks read T(1) = t1 and T(2) = t2 (thresholds 88.0 and 77.0 by default).
    void reading(const std::string& t1, const std::string& t2) { log({t1, t2}); }

    // Runs every event up to and including the next tick. Events due in the same millisecond
    // after the tick stay pending, so that the test sees what the tick itself left.
    void tick_only() {
        for (;;) {
            auto due = c->next_due();
            ASSERT_TRUE(due.has_value()) << "no tick is due";
            clock.set(std::max(*due, clock.now_ms()));
            auto id = c->timers().take_due(clock.now_ms());
            ASSERT_TRUE(id.has_value());
            c->fire_timer(*id);
            if (*id == Timer::Tick) return;
        }
    }

    bool valve_open() const { return c->state().pin[0] == "1" && c->state().pin[1] == "0"; }
    bool valve_closed() const { return c->state().pin[0] == "0" && c->state().pin[1] == "1"; }
    bool lift_up_on() const { return c->state().pin[2] == "1"; }
    bool lift_down_on() const { return c->state().pin[3] == "1"; }
    bool on(int timer) const { return c->state().timer[timer].enabled; }

    // The phases of the last tick.
    std::vector<int> last_tick_phases() const {
        const auto& all = rec.phases;
        auto it = std::find(all.rbegin(), all.rend(), 1);
        return std::vector<int>(it.base() - 1, all.end());
    }

    // Moments at which the valve changed between open and closed, from the port writes.
    std::vector<std::pair<std::int64_t, bool>> valve_changes() const {
        std::vector<std::pair<std::int64_t, bool>> out;
        int last = -1;
        for (const auto& w : rec.writes) {
            const int valve = w.byte & 3;
            if (valve != last && (valve == 1 || valve == 2)) out.emplace_back(w.t, valve == 1);
            last = valve;
        }
        return out;
    }
};

} // namespace tarnovit::test
