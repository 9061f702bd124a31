#pragma once
// The real window over a controller on its own thread, with recording drivers, a recording
// launcher and a message sink of the test's choice, in a fresh working directory. On the
// simulated clock the thread arms no timer: time moves only through advance(), as an event.

#include "core/Clock.h"
#include "core/Controller.h"
#include "core/Doubles.h"
#include "core/SimulatedTime.h"
#include "host/ControllerThread.h"
#include "host/MonoClock.h"
#include "host/SnapshotHub.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxSink.h"
#include "tests/support/Harness.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace tarnovit::uitest {

struct TimerLog : ControllerObserver {
    std::vector<int> timers;
    void on_timer(int id) override { timers.push_back(id); }
};

// A log line in the logger's layout: the time, then five columns 9 wide.
inline QByteArray log_line(const char* time, const QStringList& cols) {
    QByteArray line = QByteArray(time).leftJustified(8, ' ');
    for (const QString& c : cols) line += " " + c.toLatin1().rightJustified(9, ' ');
    return line + "\r\n";
}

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
    host::MonoClock real;
    const Clock* clock;
    doubles::RecordingDriver d1, d2;
    doubles::RecordingSink recorded;
    doubles::RecordingLauncher launcher;
    TimerLog log;
    ObserverList observers;
    host::SnapshotHub hub;
    std::unique_ptr<Controller> c;
    std::unique_ptr<host::ControllerThread> host;
    std::unique_ptr<ui::MainWindow> w;

    // `messages`: the box sink to use, the recording one when null. `real_time`: the monotonic
    // clock in place of the simulated one, and the thread's timerfd. `watcher`: one more observer.
    explicit Rig(MessageSink* messages = nullptr, bool real_time = false, ControllerObserver* watcher = nullptr)
        : clock(real_time ? static_cast<const Clock*>(&real) : &sim) {
        observers.add(&log);
        observers.add(watcher);
        observers.add(&hub);
        ControllerServices svc;
        svc.clock = clock;
        svc.user = ::geteuid();
        svc.driver1 = &d1;
        svc.driver2 = &d2;
        svc.messages = messages ? messages : &recorded;
        svc.launcher = &launcher;
        svc.observer = &observers;
        c = std::make_unique<Controller>(svc);
        hub.attach(c.get());
        host = std::make_unique<host::ControllerThread>(*c, real_time ? &real : nullptr,
                                                        host::ControllerThread::Options{false, 10, false});
        std::string error;
        if (!host->start(error)) qFatal("controller thread: %s", error.c_str());
        w = std::make_unique<ui::MainWindow>(*host, hub);
    }
    ~Rig() {
        // No box opens any more while the controller stops.
        if (auto* boxes = dynamic_cast<ui::MessageBoxSink*>(c->services().messages)) boxes->set_unattended(true);
        host->stop();
    }

    // Window creation, and the window showing its outcome.
    void start() {
        w->start();
        sync();
    }
    // Waits until everything posted so far has run, then shows the latest snapshot.
    void sync() {
        host->run_sync([](Controller&) {});
        w->refresh();
    }
    // An event of the test's own on the controller's thread, then the window shows its outcome.
    void run(const std::function<void(Controller&)>& event) {
        host->run_sync([&event](Controller& ctl) { ctl.external_event([&] { event(ctl); }); });
        w->refresh();
    }
    // The live state, read once the controller is idle.
    ControllerState& s() {
        sync();
        return c->state();
    }

    // Simulated time: lets `ms` pass, each due timer an event of its own on the controller's thread.
    void advance(std::int64_t ms) {
        host->run_sync([this, ms](Controller& ctl) { run_until(ctl, sim, sim.now_ms() + ms); });
        w->refresh();
    }
    int last_byte() {
        sync();
        return d1.written.empty() ? -1 : d1.written.back();
    }
};

} // namespace tarnovit::uitest
