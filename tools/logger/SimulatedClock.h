#pragma once
// The clock of the reading-time field: starts at the real time the logger started and runs
// `speed` times as fast as real time, so an accelerated test sees the log's time move.

#include <cmath>
#include <ctime>

namespace tarnovit::logger {

class SimulatedClock {
public:
    // `start` in seconds since the epoch, with its fraction: the first line must not repeat
    // the previous second just because the start fell late in it.
    SimulatedClock(double start, double speed) : start_(start), speed_(speed) {}

    std::time_t at(double elapsed_real_seconds) const
    {
        return static_cast<std::time_t>(std::floor(start_ + elapsed_real_seconds * speed_));
    }

private:
    double start_;
    double speed_;
};

} // namespace tarnovit::logger
