#include "ui/TimerHost.h"

#include "core/Clock.h"
#include "core/Controller.h"

#include <limits>

namespace tarnovit::ui {

TimerHost::TimerHost(Controller& c, const Clock& clock, std::function<void()> refresh, QObject* parent)
    : QObject(parent), c_(c), clock_(clock), refresh_(std::move(refresh)) {
    timer_.setSingleShot(true);
    // The default coarse timer may be 5 % late or early: 37 ms on a 750 ms valve phase.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
}

void TimerHost::post(std::function<void()> event) {
    if (shut_) return;
    queue_.push_back(std::move(event));
    drain();
}

void TimerHost::deliver_due() { drain(); }

void TimerHost::drain() {
    // Inside a running event (a modal box's nested loop): the outer drain picks it up.
    if (busy_ || shut_) return;
    busy_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{busy_};
    for (;;) {
        if (shut_) break;
        if (!queue_.empty()) {
            auto event = std::move(queue_.front());
            queue_.pop_front();
            try {
                event();
            } catch (...) {
                // The controller's entry points catch everything; what is left here is the
                // window's own work, and it must not stop the delivery.
            }
            refresh_();
            continue;
        }
        if (auto id = c_.timers().take_due(clock_.now_ms())) {
            c_.fire_timer(*id);
            refresh_();
            continue;
        }
        break;
    }
    busy_ = false;
    arm();
}

void TimerHost::arm() {
    if (shut_ || busy_) return;
    auto due = c_.next_due();
    if (!due) {
        timer_.stop();
        return;
    }
    const std::int64_t delay = *due - clock_.now_ms();
    timer_.start(static_cast<int>(delay < 0 ? 0 : delay > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : delay));
}

void TimerHost::shut() {
    shut_ = true;
    queue_.clear();
    timer_.stop();
}

} // namespace tarnovit::ui
