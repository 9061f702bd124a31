#pragma once
// Owns the timing of Timer1..Timer9, whose records live in the state. Rules:
//  - enabling starts the count; enabling an enabled timer changes nothing;
//  - assigning an interval to an enabled timer restarts its count from that moment;
//  - interval 0 never fires, though the timer counts as enabled;
//  - an interval outside 0..65535 is an error (TickError) of the operation that assigned it;
//  - timers due at the same instant fire in the order in which they were started.
// Due times are kept in the clock's microseconds: on a clock of whole milliseconds (simulated
// time) that is the millisecond rule; on the host's clock a timer ends its interval after the
// instant it was started, not after the start of that millisecond.

#include "core/Clock.h"
#include "core/ControllerState.h"

#include <optional>

namespace tarnovit {

class Scheduler {
public:
    Scheduler(const Clock& clock, std::array<TimerRec, 10>& timers) : clock_(clock), timers_(timers) {}

    void enable(int id);
    void disable(int id);
    // Takes a 64-bit value so that out-of-range products are reported, not wrapped.
    void set_interval(int id, long long ms);
    // Assigns the interval without restarting a running count: a running timer keeps its due
    // time, the new interval serves its next period. For pulses that a tick re-assigns while
    // they may still run, and that must end when they were meant to.
    void set_interval_keeping_count(int id, long long ms);
    bool enabled(int id) const { return timers_.at(id).enabled; }
    int interval(int id) const { return timers_.at(id).interval; }

    // The next due time in ms, rounded up (nothing is due before it).
    std::optional<std::int64_t> next_due() const;
    std::optional<std::int64_t> next_due_us() const;
    // The timer due at or before `now` that falls due first (then started first); its next due
    // time is set before it is returned, so that its event may disable or re-arm it.
    std::optional<int> take_due(std::int64_t now_ms) { return take_due_us(now_ms * 1000); }
    std::optional<int> take_due_us(std::int64_t now_us);

private:
    void start(TimerRec& t);

    const Clock& clock_;
    std::array<TimerRec, 10>& timers_;
    std::uint64_t next_seq_ = 1;
};

} // namespace tarnovit
