#include "core/Scheduler.h"

#include "core/TickError.h"

namespace tarnovit {

void Scheduler::start(TimerRec& t) {
    t.due_us = clock_.now_us() + std::int64_t(t.interval) * 1000;
    t.seq = next_seq_++;
}

void Scheduler::enable(int id) {
    TimerRec& t = timers_.at(id);
    if (t.enabled) return;
    t.enabled = true;
    start(t);
}

void Scheduler::disable(int id) { timers_.at(id).enabled = false; }

namespace {
void check_range(int id, long long ms) {
    if (ms < 0 || ms > 65535)
        throw TickError("Недопустимый интервал таймера Timer" + std::to_string(id) + ": " + std::to_string(ms) +
                        " мс (допустимо 0..65535)");
}
} // namespace

void Scheduler::set_interval_keeping_count(int id, long long ms) {
    check_range(id, ms);
    TimerRec& t = timers_.at(id);
    const bool was_counting = t.enabled && t.interval > 0;
    t.interval = static_cast<int>(ms);
    if (t.enabled && !was_counting) start(t);  // an interval-0 timer had no count to keep
}

void Scheduler::set_interval(int id, long long ms) {
    check_range(id, ms);
    TimerRec& t = timers_.at(id);
    t.interval = static_cast<int>(ms);
    if (t.enabled) start(t);
}

std::optional<std::int64_t> Scheduler::next_due_us() const {
    std::optional<std::int64_t> best;
    for (int id = 1; id <= 9; ++id) {
        const TimerRec& t = timers_[id];
        if (t.enabled && t.interval > 0 && (!best || t.due_us < *best)) best = t.due_us;
    }
    return best;
}

std::optional<std::int64_t> Scheduler::next_due() const {
    auto us = next_due_us();
    if (!us) return std::nullopt;
    return *us / 1000 + (*us % 1000 > 0 ? 1 : 0);
}

std::optional<int> Scheduler::take_due_us(std::int64_t now) {
    int best = 0;
    for (int id = 1; id <= 9; ++id) {
        const TimerRec& t = timers_[id];
        if (!t.enabled || t.interval <= 0 || t.due_us > now) continue;
        if (best == 0 || t.due_us < timers_[best].due_us ||
            (t.due_us == timers_[best].due_us && t.seq < timers_[best].seq))
            best = id;
    }
    if (best == 0) return std::nullopt;
    TimerRec& t = timers_[best];
    // Keep the cadence of a periodic timer; a host that fell behind skips the missed periods.
    const std::int64_t period = std::int64_t(t.interval) * 1000;
    t.due_us += period;
    if (t.due_us <= now) t.due_us = now + period;
    return best;
}

} // namespace tarnovit
