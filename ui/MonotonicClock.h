#pragma once
// The controller's clock in the window: monotonic milliseconds since the program started.

#include "core/Clock.h"

#include <QElapsedTimer>

namespace tarnovit::ui {

class MonotonicClock : public Clock {
public:
    MonotonicClock() { timer_.start(); }
    std::int64_t now_ms() const override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;  // CLOCK_MONOTONIC on Linux: immune to wall-clock steps
};

} // namespace tarnovit::ui
