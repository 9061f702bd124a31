// The snapshot hub over a real controller on a simulated clock, and the remote stop.

#include "core/StartStop.h"
#include "host/RemoteStopper.h"
#include "host/SnapshotHub.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <deque>

using namespace tarnovit;

namespace {

struct Collect : host::SnapshotSink {
    std::vector<host::SnapshotPtr> got;
    void publish(const host::SnapshotPtr& s) override { got.push_back(s); }
};

struct HubRig {
    test::Harness h;
    ObserverList fan;
    host::SnapshotHub hub;
    Collect sink;
    HubRig() {
        fan.add(&h.rec);
        fan.add(&hub);
        h.c->services().observer = &fan;
        hub.attach(h.c.get());
        hub.add_sink(&sink);
    }
};

} // namespace

TEST(SnapshotHub, OneSnapshotAfterEveryEventCarryingThePortAndTheDecision) {
    HubRig r;
    EXPECT_EQ(r.hub.latest(), nullptr);

    r.h.c->create();
    ASSERT_EQ(r.sink.got.size(), 1u);
    const host::SnapshotPtr first = r.sink.got[0];
    EXPECT_EQ(first->seq, 1u);
    EXPECT_EQ(first->port_via, 1);
    EXPECT_EQ(int(first->port_byte), r.h.last_byte());
    EXPECT_EQ(first->state.News, r.h.s().News);
    EXPECT_EQ(r.hub.latest(), first);

    r.h.c->click("ss(3)");  // the stop line on pin 4: the load sets it
    r.h.c->click("Start_sys_button");
    EXPECT_EQ(r.sink.got.back()->port_byte, 0);  // the start clears every pin
    EXPECT_TRUE(r.sink.got.back()->state.timer[Timer::Tick].enabled);

    // A tick and its heartbeat's end: one snapshot for each timer event.
    const std::size_t before = r.sink.got.size();
    const std::size_t timers_before = r.h.rec.timers.size();
    r.h.tick();
    EXPECT_EQ(r.sink.got.size() - before, r.h.rec.timers.size() - timers_before);
    EXPECT_EQ(r.sink.got.back()->seq, r.sink.got.size());
    EXPECT_GT(r.sink.got.back()->mono_ms, first->mono_ms);
    EXPECT_GT(r.sink.got.back()->wall_ms, 0);

    // The decision told last rides on the snapshot; the port fields follow the writes.
    r.h.c->click("Stop_sys_button");
    const host::SnapshotPtr stopped = r.sink.got.back();
    ASSERT_TRUE(stopped->last_decision);
    ASSERT_FALSE(r.h.rec.decisions.empty());
    EXPECT_EQ(stopped->last_decision->rule, r.h.rec.decisions.back().rule);
    EXPECT_EQ(stopped->last_decision->reason, r.h.rec.decisions.back().reason);
    EXPECT_EQ(int(stopped->port_byte), r.h.last_byte());
    EXPECT_EQ(stopped->port_byte & 4, 4);

    // A published snapshot never changes; a removed sink hears nothing more.
    EXPECT_EQ(first->seq, 1u);
    EXPECT_NE(first->state.News, stopped->state.News);
    r.hub.remove_sink(&r.sink);
    const std::size_t n = r.sink.got.size();
    r.h.c->click("Start_sys_button");
    EXPECT_EQ(r.sink.got.size(), n);
    EXPECT_EQ(r.hub.latest()->seq, n + 1);
}

TEST(RemoteStop, RunsTheOperatorStopAsTheNextEventAndNamesTheOrigin) {
    HubRig r;
    std::deque<host::HostEvent> queue;
    bool accepting = true;
    host::RemoteStopper stop([&](host::HostEvent e) {
        if (!accepting) return false;
        queue.push_back(std::move(e));
        return true;
    });
    r.h.c->create();
    r.h.c->click("ss(3)");
    r.h.c->click("Start_sys_button");
    r.h.c->click("Start");  // the valve held open by hand
    r.h.s().otb = "25000";

    EXPECT_TRUE(stop.request_stop("MQTT"));
    // Nothing happens inside the request: the stop waits for its turn. Meanwhile a flood of
    // requests queues nothing more: at most one stop waits.
    EXPECT_TRUE(r.h.s().timer[Timer::Tick].enabled);
    for (int i = 0; i < 5000; ++i) EXPECT_FALSE(stop.request_stop("MQTT"));
    ASSERT_EQ(queue.size(), 1u);
    const std::size_t snapshots = r.sink.got.size();
    queue.front()(*r.h.c);
    queue.pop_front();

    EXPECT_FALSE(r.h.s().timer[Timer::Tick].enabled);
    EXPECT_EQ(r.h.s().otb, "0");
    EXPECT_EQ(r.h.s().News,
              "СИСТЕМА ОСТАНОВЛЕНА\r\nОстановлено пользователем\r\nСтоп системы: команда по сети (MQTT)");
    EXPECT_EQ(r.h.last_byte() & 4, 4);  // the stop line high
    // One event, one snapshot, and it shows the whole stop.
    ASSERT_EQ(r.sink.got.size(), snapshots + 1);
    EXPECT_EQ(r.sink.got.back()->state.News, r.h.s().News);

    accepting = false;  // a host that has shut takes nothing, and the request returns
    EXPECT_FALSE(stop.request_stop("веб-страница"));
    EXPECT_TRUE(queue.empty());
    accepting = true;  // once run (or refused), the next stop is queued again
    EXPECT_TRUE(stop.request_stop("веб-страница"));
    EXPECT_EQ(queue.size(), 1u);
}
