#pragma once

#include <cstdint>

namespace tarnovit {

// Monotonic milliseconds. The library never reads the wall clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() const = 0;
    // The same clock in microseconds, for the scheduler's due times: a clock that can tell them
    // overrides this, so that a timer started inside a millisecond ends inside the same one.
    virtual std::int64_t now_us() const { return now_ms() * 1000; }
};

class SimClock : public Clock {
public:
    std::int64_t now_ms() const override { return now_; }
    void set(std::int64_t t) { now_ = t; }

private:
    std::int64_t now_ = 0;
};

} // namespace tarnovit
