#pragma once
// The controller's clock on the live host: CLOCK_MONOTONIC since the clock was made, in
// microseconds, and the CLOCK_MONOTONIC instant of any of its times, at which the host arms its
// timerfd (no rounding, no slack).

#include "core/Clock.h"

#include <cstdint>
#include <ctime>

namespace tarnovit::host {

class MonoClock : public Clock {
public:
    MonoClock() : epoch_ns_(raw_ns()) {}
    std::int64_t now_ms() const override { return now_us() / 1000; }
    std::int64_t now_us() const override { return (raw_ns() - epoch_ns_) / 1000; }
    // CLOCK_MONOTONIC nanoseconds of the clock's zero.
    std::int64_t epoch_ns() const { return epoch_ns_; }
    timespec instant(std::int64_t us) const {
        const std::int64_t ns = epoch_ns_ + us * 1000;
        return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }

    static std::int64_t raw_ns() {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }

private:
    std::int64_t epoch_ns_;
};

} // namespace tarnovit::host
