#pragma once

#include <cstdint>

namespace tarnovit {

// Monotonic milliseconds. The library never reads the wall clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() const = 0;
};

class SimClock : public Clock {
public:
    std::int64_t now_ms() const override { return now_; }
    void set(std::int64_t t) { now_ = t; }

private:
    std::int64_t now_ = 0;
};

} // namespace tarnovit
