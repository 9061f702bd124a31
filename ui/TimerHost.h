#pragma once
// Delivers the controller's events one at a time: the timers, armed on one single-shot precise
// QTimer for the scheduler's next due time, and the operator's events from the window.
//
// An event may open a modal message box, whose nested event loop keeps serving Qt timers and
// input. Nothing is delivered to the controller from inside it: a timeout or an operator event
// that arrives while an event runs waits, and runs after the outer event has returned, in the
// order it arrived; timers that fell due meanwhile fire after it, in the scheduler's order.

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

namespace tarnovit {
class Clock;
class Controller;
}

namespace tarnovit::ui {

class TimerHost : public QObject {
public:
    // `refresh` shows the state again; it runs after every event and must not raise one.
    TimerHost(Controller& c, const Clock& clock, std::function<void()> refresh, QObject* parent = nullptr);

    // Runs an event now, or after the event that is running.
    void post(std::function<void()> event);
    // Delivers what is due at the clock's present time (also what the QTimer would deliver).
    void deliver_due();
    // Arms the timer for the next due time; after create() and after every event.
    void arm();
    // From now on nothing more is delivered: no timer, no operator event. Used after the final
    // stop, so that nothing moves the outputs once the program is ending.
    void shut();

    // The QTimer's type: Qt::PreciseTimer unless a benchmark asks for the coarse baseline.
    void set_timer_type(Qt::TimerType type) { timer_.setTimerType(type); }

    bool busy() const { return busy_; }
    bool is_shut() const { return shut_; }
    const QTimer& timer() const { return timer_; }

private:
    void drain();

    Controller& c_;
    const Clock& clock_;
    std::function<void()> refresh_;
    QTimer timer_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool shut_ = false;
};

} // namespace tarnovit::ui
