// The controller's thread on the real monotonic clock: timers armed on the timerfd, events
// posted from other threads, one at a time and never nested, and the shut that ends them all.

#include "host/ControllerThread.h"
#include "host/MonoClock.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unistd.h>

using namespace tarnovit;
using namespace std::chrono_literals;

namespace {

// What ran, in order, and whether anything ran inside anything else or off the host's thread.
struct Log : ControllerObserver {
    std::mutex mu;
    std::vector<std::string> order;
    std::thread::id host;
    std::atomic<int> depth{0};
    std::atomic<bool> nested{false}, off_thread{false};
    void note(const std::string& what) {
        std::lock_guard lock(mu);
        order.push_back(what);
        if (std::this_thread::get_id() != host) off_thread = true;
    }
    void on_timer(int id) override { note("timer" + std::to_string(id)); }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return order;
    }
};

struct ThreadRig {
    test::TempDir dir;
    host::MonoClock clock;
    doubles::RecordingDriver d1, d2;
    doubles::RecordingLauncher launcher;
    test::Recorder messages;
    Log log;
    std::unique_ptr<Controller> c;
    std::unique_ptr<host::ControllerThread> t;
    ThreadRig() {
        ControllerServices svc;
        svc.clock = &clock;
        svc.user = ::geteuid();
        svc.driver1 = &d1;
        svc.driver2 = &d2;
        svc.messages = &messages;
        svc.launcher = &launcher;
        svc.observer = &log;
        c = std::make_unique<Controller>(svc);
        t = std::make_unique<host::ControllerThread>(*c, &clock, host::ControllerThread::Options{false, 10, false});
        std::string error;
        EXPECT_TRUE(t->start(error)) << error;
        t->run_sync([this](Controller&) { log.host = std::this_thread::get_id(); });
    }
    // An event that notes its start and end and fails the test if another one began meanwhile.
    host::HostEvent marked(const std::string& name, std::chrono::milliseconds busy = 0ms) {
        return [this, name, busy](Controller&) {
            if (log.depth++ != 0) log.nested = true;
            log.note(name + "<");
            std::this_thread::sleep_for(busy);
            log.note(name + ">");
            --log.depth;
        };
    }
    bool wait_for(const std::string& entry, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& e : log.snapshot())
                if (e == entry) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

} // namespace

TEST(ControllerThread, TimersFireOnTheThreadAfterTheEventThatHeldThem) {
    ThreadRig r;
    // An event arms the heartbeat's end (Timer2, 400 ms) and runs on for a second: it holds the
    // timer, and an event posted meanwhile runs before the timer as well.
    ASSERT_TRUE(r.t->run_sync([](Controller& c) { c.create(); }));
    ASSERT_TRUE(r.wait_for("timer2"));  // the heartbeat of window creation
    const host::HostEvent slow = r.marked("slow", 1000ms);
    ASSERT_TRUE(r.t->post([slow](Controller& c) {
        c.timers().enable(Timer::Heartbeat);
        slow(c);
    }));
    ASSERT_TRUE(r.wait_for("slow<"));
    ASSERT_TRUE(r.t->post(r.marked("click")));
    for (int i = 0; i < 500 && r.log.snapshot().size() < 6; ++i) std::this_thread::sleep_for(10ms);
    const auto order = r.log.snapshot();
    const std::vector<std::string> want{"timer2", "slow<", "slow>", "click<", "click>", "timer2"};
    EXPECT_EQ(order, want);
    EXPECT_FALSE(r.log.nested);
    EXPECT_FALSE(r.log.off_thread);
    // The heartbeat's end is not repeated: Timer2 disables itself.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(r.log.snapshot().size(), order.size());
}

TEST(ControllerThread, EventsFromManyThreadsRunOneAtATimeInTheirOrder) {
    ThreadRig r;
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> posters;
    for (int k = 0; k < kThreads; ++k)
        posters.emplace_back([&r, k] {
            for (int i = 0; i < kEach; ++i) r.t->post(r.marked(std::to_string(k) + ":" + std::to_string(i)));
        });
    for (auto& p : posters) p.join();
    ASSERT_TRUE(r.t->run_sync([](Controller&) {}));
    const auto order = r.log.snapshot();
    ASSERT_EQ(order.size(), std::size_t(2 * kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 0; i < order.size(); i += 2) {
        const std::string name = order[i].substr(0, order[i].size() - 1);
        EXPECT_EQ(order[i + 1], name + ">");  // each ran to its end before the next began
        const int k = std::stoi(name.substr(0, name.find(':')));
        EXPECT_EQ(std::stoi(name.substr(name.find(':') + 1)), next[k]++);
    }
    EXPECT_FALSE(r.log.nested);
    EXPECT_FALSE(r.log.off_thread);
}

TEST(ControllerThread, ShutFromInsideAnEventEndsEverything) {
    ThreadRig r;
    ASSERT_TRUE(r.t->run_sync([](Controller& c) {
        c.create();
        c.click("Start_sys_button");  // the tick armed
    }));
    // The final event shuts the host; what was queued behind it never runs, nor any timer.
    r.t->post([&r](Controller& c) {
        c.click("Stop_sys_button");
        r.t->shut();
    });
    r.t->post(r.marked("queued behind"));
    const auto writes = [&] { return r.t->is_shut(); };
    for (int i = 0; i < 200 && !writes(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(r.t->is_shut());
    EXPECT_FALSE(r.t->post(r.marked("late")));
    EXPECT_FALSE(r.t->run_sync([](Controller& c) { c.click("Start_sys_button"); }));
    std::this_thread::sleep_for(600ms);  // the heartbeat's end would have fired by now
    r.t->stop();
    for (const auto& e : r.log.snapshot()) {
        EXPECT_NE(e, "queued behind<");
        EXPECT_NE(e, "timer2");
    }
    EXPECT_FALSE(r.c->state().timer[Timer::Tick].enabled);
    EXPECT_EQ(r.c->state().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nОстановлено пользователем");
}

TEST(ControllerThread, SaysWhatPriorityItGot) {
    ThreadRig r;  // asks for nothing
    EXPECT_EQ(r.t->real_time().describe(), "поток контроллера: обычный; память не закреплена");
    host::RealTime granted{true, 10, true, "", ""};
    EXPECT_EQ(granted.describe(), "поток контроллера: SCHED_FIFO, приоритет 10; память закреплена (mlockall)");
    host::RealTime refused{false, 0, false, "Operation not permitted: нет CAP_SYS_NICE, RLIMIT_RTPRIO = 0",
                           "Cannot allocate memory"};
    EXPECT_EQ(refused.describe(), "поток контроллера: обычный (SCHED_FIFO не дан: Operation not permitted: нет "
                                  "CAP_SYS_NICE, RLIMIT_RTPRIO = 0); память не закреплена (Cannot allocate memory)");
}
