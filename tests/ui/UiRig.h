#pragma once
// The real window over a controller with recording drivers, a recording launcher and a message
// sink of the test's choice, in a fresh working directory.

#include "acquisition/ProgramLauncher.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "port/PortDriver.h"
#include "ui/MainWindow.h"
#include "ui/MonotonicClock.h"
#include "tests/support/Harness.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace tarnovit::uitest {

// The library tests' doubles: a driver that records and can fail, a launcher that records.
using RecordingDriver = test::FakeDriver;
using RecordingLauncher = test::FakeLauncher;

struct RecordingSink : MessageSink {
    std::vector<std::string> messages;
    void show(const std::string& text) override { messages.push_back(text); }
};

struct TimerLog : ControllerObserver {
    std::vector<int> timers;
    void on_timer(int id) override { timers.push_back(id); }
};

// The working directory of the test, removed afterwards.
class WorkDir {
public:
    WorkDir() : old_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~WorkDir() { QDir::setCurrent(old_); }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QString old_;
    QTemporaryDir dir_;
};

struct Rig {
    WorkDir dir;
    SimClock sim;
    ui::MonotonicClock real;
    const Clock* clock;
    RecordingDriver d1, d2;
    RecordingSink recorded;
    RecordingLauncher launcher;
    TimerLog log;
    std::unique_ptr<Controller> c;
    std::unique_ptr<ui::MainWindow> w;

    // `messages`: the box sink to use, the recording one when null. `real_time`: the monotonic
    // clock in place of the simulated one.
    explicit Rig(MessageSink* messages = nullptr, bool real_time = false)
        : clock(real_time ? static_cast<const Clock*>(&real) : &sim) {
        ControllerServices svc;
        svc.clock = clock;
        svc.driver1 = &d1;
        svc.driver2 = &d2;
        svc.messages = messages ? messages : &recorded;
        svc.launcher = &launcher;
        svc.observer = &log;
        c = std::make_unique<Controller>(svc);
        w = std::make_unique<ui::MainWindow>(*c, *clock);
    }
    ControllerState& s() { return c->state(); }

    // Simulated time: lets `ms` pass, each due timer delivered by the window's host.
    void advance(std::int64_t ms) {
        const std::int64_t target = sim.now_ms() + ms;
        while (auto due = c->next_due()) {
            if (*due > target) break;
            sim.set(std::max(*due, sim.now_ms()));
            w->host().deliver_due();
        }
        sim.set(target);
    }
    int last_byte() const { return d1.written.empty() ? -1 : d1.written.back(); }
};

} // namespace tarnovit::uitest
