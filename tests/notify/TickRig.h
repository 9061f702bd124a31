#pragma once
// The controller on its own thread with the alarm detector attached, ticking fast (every 10 ms),
// for the tests that show its ticks go on while an alarm channel hangs. The ticks are counted,
// and the test waits for a number of them, never for a time.

#include "core/Scheduler.h"
#include "host/ControllerThread.h"
#include "host/MonoClock.h"
#include "notify/EventDetector.h"
#include "tests/support/Harness.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tarnovit::test {

class TickRig : public ControllerObserver {
public:
    explicit TickRig(notify::EventSink* sink) {
        write_file(dir.file("keeper.log"), "12:00:00      78.1      76.5      60.0\r\n");
        detector.add_sink(sink);
        observers.add(this);
        observers.add(&detector);
        c = std::make_unique<Controller>(fakes.services(&clock, &observers));
        detector.attach(c.get());
        t = std::make_unique<host::ControllerThread>(*c, &clock, host::ControllerThread::Options{false, 10, false});
        std::string error;
        if (!t->start(error)) throw std::runtime_error(error);
        t->run_sync([this](Controller& c) {
            c.create();
            c.click("Start_sys_button");  // loads the settings file, so the log path comes after
            c.state().LogPath1 = dir.file("keeper.log");
            fast = true;
            c.timers().set_interval(Timer::Tick, 10);
        });
    }
    ~TickRig() override { t->stop(); }

    // An alarm raised on the controller's thread, inside one of its events, as the detector does.
    void raise_on_controller(const std::string& kind) {
        t->post([this, kind](Controller&) {
            notify::Event e;
            e.kind = kind;
            e.level = notify::Level::Alarm;
            e.text = "проверка: " + kind;
            detector.raise(e);
        });
    }
    // True once `n` more ticks ran after the call (false after a generous limit: a stuck host).
    bool ticks_go_on(int n) {
        const int from = ticks.load();
        for (int i = 0; i < 3000 && ticks.load() < from + n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ticks.load() >= from + n;
    }

    void on_timer(int id) override {
        if (id == Timer::Tick) {
            ++ticks;
            tick_seen_ = true;
        }
    }
    void on_event_end() override {
        if (!fast || !std::exchange(tick_seen_, false)) return;
        c->timers().set_interval(Timer::Tick, 10);
        // A new line for the next tick, so the watchdog sees a logger that writes.
        const int n = ++lines_;
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
        write_file(dir.file("keeper.log"), log_line(t, {"78.1", "76.5", "60.0"}) + "\r\n", true);
    }

    TempDir dir;
    host::MonoClock clock;
    Doubles fakes;
    notify::EventDetector detector;
    ObserverList observers;
    std::unique_ptr<Controller> c;
    std::unique_ptr<host::ControllerThread> t;
    std::atomic<int> ticks{0};

private:
    bool fast = false;      // the controller's thread only
    bool tick_seen_ = false;
    int lines_ = 0;
};

} // namespace tarnovit::test
