#pragma once
// The controller on its own thread: an epoll loop over a timerfd, armed at the scheduler's next
// due time as an absolute CLOCK_MONOTONIC instant, and an eventfd that wakes it for the queue of
// events other threads post (the operator's, the remote stop, the final stop). Events run one at
// a time, each to completion, on this thread only: posted events first, in the order they came,
// then the timers that fell due, in the scheduler's order. Nothing inside an event waits for the
// operator: a driver message is shown by the window's thread while the events go on.

#include "host/RemoteStopper.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tarnovit {
class Controller;
}

namespace tarnovit::host {

class MonoClock;

// What the controller's thread was granted.
struct RealTime {
    bool fifo = false;   // SCHED_FIFO
    int priority = 0;
    bool locked = false; // mlockall
    std::string fifo_refused;  // why not, when asked for and refused
    std::string lock_refused;
    // One line for the operator, e.g. "поток контроллера: SCHED_FIFO, приоритет 10; память
    // закреплена (mlockall)".
    std::string describe() const;
};

// How the timers ran, since the start: written by the controller's thread only, read by anyone.
struct TickTiming {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> duration_us_sum{0}, duration_us_max{0};
    std::atomic<std::uint64_t> lateness_us_sum{0}, lateness_us_max{0};
};

class ControllerThread {
public:
    struct Options {
        bool fifo = true;         // ask for SCHED_FIFO
        int priority = 10;        // of 1..99: above the desktop's threads, below the kernel's own
        bool lock_memory = true;  // mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT)
    };

    // `clock`: the host's clock, whose due times arm the timerfd. nullptr: no timer is ever
    // armed; time moves only inside the events the caller posts (tests on a simulated clock).
    ControllerThread(Controller& c, const MonoClock* clock, Options options);
    ControllerThread(Controller& c, const MonoClock* clock) : ControllerThread(c, clock, Options{}) {}
    ~ControllerThread();
    ControllerThread(const ControllerThread&) = delete;
    ControllerThread& operator=(const ControllerThread&) = delete;

    // Creates the descriptors and the thread; false with `error` when the system refuses them.
    bool start(std::string& error);
    const RealTime& real_time() const { return rt_; }
    const TickTiming& timing() const { return timing_; }

    // From any thread: the event runs after those already queued. False once shut.
    bool post(HostEvent event);
    PostEvent poster() {
        return [this](HostEvent e) { return post(std::move(e)); };
    }
    // From any other thread: posts the event and waits until it has run. False when it did not
    // run (the host shut first).
    bool run_sync(HostEvent event);
    // From any thread, also from inside an event: nothing more runs after the running event,
    // no timer, no queued or later event.
    void shut();
    bool is_shut() const;
    // Shuts and joins the thread.
    void stop();
    bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();
    void drain();
    void arm();
    void wake();

    Controller& c_;
    const MonoClock* clock_;
    Options options_;
    RealTime rt_;
    int epoll_ = -1, timer_ = -1, event_ = -1;
    std::thread thread_;
    TickTiming timing_;

    mutable std::mutex mu_;
    std::deque<HostEvent> queue_;
    bool shut_ = false;
    bool stopping_ = false;
};

} // namespace tarnovit::host
