// The publisher against a real mosquitto broker started by the test (password file, ACL, TLS with
// a CA made at test time), fed with snapshots of a real controller in simulated time.

#include "remote/MqttPublisher.h"

#include "tests/remote/Broker.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

using namespace tarnovit;
using namespace tarnovit::remote;
using namespace std::chrono_literals;
using test::Broker;
using test::Observer;

namespace {

// Grants each request and keeps its origin, so a test can check both how many stops got through
// and the name they came under. The mutex lets the test count stops while a publisher that is
// still running may be adding one.
struct RecordingStop : host::RemoteStop {
    std::mutex mu;
    std::vector<std::string> origins;
    bool request_stop(const std::string& origin) override {
        std::lock_guard<std::mutex> lock(mu);
        origins.push_back(origin);
        return true;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mu);
        return origins.size();
    }
};

// The publisher's log lines, for the test to wait on.
struct LogLines {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    // The returned function holds a bare pointer to this object, so the LogLines must outlive the
    // publisher it is given to. The tests declare the log before the publisher, and C++ destroys
    // locals in reverse order.
    MqttPublisher::Log sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mu);
            lines.push_back(line);
            cv.notify_all();
        };
    }
    // Looks for a substring in the lines logged so far, so a line that came before the call counts
    // as well. Returns false when the timeout passes without a match, which the caller turns into
    // a test failure.
    bool wait(const std::string& part, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mu);
        // The wait gives the mutex up while it sleeps, so the sink can append. The search runs
        // with the mutex held, first at once and then after a notification.
        return cv.wait_for(lock, timeout, [&] {
            for (const std::string& l : lines)
                if (l.find(part) != std::string::npos) return true;
            return false;
        });
    }
    // Joins the lines under the lock. Besides failure messages it serves checks that something was
    // not logged, which make sense only after a wait for a line known to come later or last.
    std::string text() {
        std::lock_guard<std::mutex> lock(mu);
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }
};

// A controller in simulated time whose snapshots go to a sink after every step, as the host does.
struct Column : test::Harness {
    std::uint64_t seq = 0;
    // The readings go in before the start and the tick, so the first snapshot already shows a
    // running system with values. In the logged row the first field is the dephlegmator, the
    // second the packing and the fourth the tank; an empty field is no reading.
    Column() {
        c->create();
        c->click("kub(4)");
        log({"78.9", "78.4", "", "66.2", ""});
        c->click("Start_sys_button");
        tick();
    }
    // Builds a new object on each call, with seq counting from 1. Two calls without a clock change
    // in between differ in seq alone, and the test of repeated publishing relies on that.
    host::SnapshotPtr snapshot() {
        auto snap = std::make_shared<host::Snapshot>();
        snap->seq = ++seq;
        snap->mono_ms = clock.now_ms();
        // Wall time is a fixed start plus the simulated clock, so it moves in step with mono_ms
        // and does not depend on when the test runs.
        snap->wall_ms = 1766400000000 + clock.now_ms();
        snap->state = c->state();
        // A negative last_byte() is raised to 0 before the cast. Without that, -1 would turn into
        // 255, a byte with all its bits set.
        snap->port_byte = static_cast<std::uint8_t>(std::max(0, last_byte()));
        snap->port_via = 1;
        return snap;
    }
};

// Settings that let a publisher log in to this broker over the plain address. The password goes
// through a file, because the config takes a path and not the password itself. Remote stop stays
// off unless a test asks for it.
MqttConfig config(const Broker& b, bool allow_stop = false) {
    MqttConfig cfg;
    cfg.url = b.url();
    cfg.user = Broker::kUser;
    cfg.password_file = b.password_file(Broker::kPassword);
    cfg.topic = Broker::kBase;
    cfg.allow_stop = allow_stop;
    return cfg;
}

// A broker, someone watching it, a column and the publisher's log: what most tests start from.
struct Rig {
    // The order of the members matters: the observer is built from the broker, so the broker has
    // to come first, and it is destroyed after the observer. The tests unpack the rig by position,
    // so a reordered or added member means changing them too.
    Broker broker;
    Observer obs{broker};
    Column col;
    LogLines log;
};

const std::string kBase = Broker::kBase;
// The device part is the base topic with '/' turned into '_': tarnovit/test gives tarnovit_test.
const std::string kButton = "homeassistant/button/tarnovit_test/stop/config";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// Works in two phases. In the inner block a live publisher is watched by an observer that was
// there first. After the block the publisher is gone, and a new observer shows what the broker has
// kept.
TEST(MqttBroker, DiscoveryAndStateArriveRetained) {
    Rig rig;
    auto& [broker, obs, col, log] = rig;
    RecordingStop stop;
    {
        MqttPublisher pub(config(broker), &stop, log.sink());
        pub.publish(col.snapshot());
        std::string p;
        // ASSERT and not EXPECT, because the checks below read p, which has no use if the message
        // never came. Both logs are printed, since either side may hold the cause.
        ASSERT_TRUE(obs.wait_for(kBase + "/state", p)) << log.text() << broker.log();
        EXPECT_TRUE(contains(p, "\"packing\":{\"name\":\"Насадка\",\"value\":78.4,\"active\":true")) << p;
        EXPECT_TRUE(contains(p, "\"system\":\"running\"")) << p;
        // The time belongs to the text that is sent. The text compared to find changes has none,
        // or each new snapshot would look like a change.
        EXPECT_TRUE(contains(p, ",\"time\":")) << p;
        ASSERT_TRUE(obs.wait_for(kBase + "/availability", p));
        EXPECT_EQ(p, "online");
        ASSERT_TRUE(obs.wait_for(kBase + "/reading/tank", p));
        EXPECT_EQ(p, "66.2");
        ASSERT_TRUE(obs.wait_for("homeassistant/sensor/tarnovit_test/packing/config", p)) << broker.log();
        EXPECT_TRUE(contains(p, "\"name\":\"Тарновит\"")) << p;
        EXPECT_TRUE(contains(p, "\"state_topic\":\"tarnovit/test/state\"")) << p;
        // The template asks with get() and an empty default at each level, so a state without
        // readings gives None in place of a template error.
        EXPECT_TRUE(contains(p, ".get('readings', {}).get('packing', {}).get('value')")) << p;
        for (const char* b : {"valve", "cooling", "system"})
            EXPECT_TRUE(obs.wait_for(std::string("homeassistant/binary_sensor/tarnovit_test/") + b + "/config", p)) << b;
        // No remote stop allowed: the button's config is emptied, never offered.
        ASSERT_TRUE(obs.wait_for(kButton, p));
        EXPECT_EQ(p, "");
        EXPECT_TRUE(log.wait("установлена")) << log.text();
    }
    // A later observer gets everything from the broker's store, and the goodbye.
    Observer late(broker);
    std::string p;
    ASSERT_TRUE(late.wait_for(kBase + "/state", p));
    EXPECT_TRUE(contains(p, "\"packing\":{\"name\":\"Насадка\",\"value\":78.4"));
    ASSERT_TRUE(late.wait_for(kBase + "/availability", p));
    // Leaving the block destroyed the publisher, and its "offline" took the place of the retained
    // "online".
    EXPECT_EQ(p, "offline");
    // A broker sets the retain flag when it serves a new subscriber from its store and clears it
    // on messages passed on live. The flag on what the late observer received therefore shows that
    // it was stored.
    for (const test::Received& r : late.all()) EXPECT_TRUE(r.retain) << r.topic;
}


TEST(MqttBroker, DiscoveryOffersWhatToAlarmOnWithTheVersionAndThePage) {
    Rig rig;
    auto& [broker, obs, col, log] = rig;
    RecordingStop stop;
    MqttConfig cfg = config(broker);
    cfg.page_url = "http://127.0.0.1:8080/";
    MqttPublisher pub(cfg, &stop, log.sink());
    pub.publish(col.snapshot());
    const std::string prefix = "homeassistant/";
    for (const char* topic : {"binary_sensor/tarnovit_test/output_failure", "binary_sensor/tarnovit_test/logger_failure",
                              "binary_sensor/tarnovit_test/tank_failure", "binary_sensor/tarnovit_test/unwired",
                              "sensor/tarnovit_test/threshold_emergency", "sensor/tarnovit_test/mode",
                              "sensor/tarnovit_test/decision", "sensor/tarnovit_test/tank"}) {
        std::string p;
        ASSERT_TRUE(obs.wait_for(prefix + topic + "/config", p)) << topic << log.text() << broker.log();
        // TARNOVIT_VERSION has to be a macro holding a string literal, as it is joined here with
        // its neighbours at compile time.
        EXPECT_TRUE(contains(p, "\"sw_version\":\"" TARNOVIT_VERSION "\"")) << p;
        EXPECT_TRUE(contains(p, "\"configuration_url\":\"http://127.0.0.1:8080/\"")) << p;
        // The attributes are expected on the output, logger and missing protection problems.
        // "/tank" leaves out tank_failure, and the plain sensors of the list are not checked for
        // them.
        if (contains(topic, "binary_sensor/") && !contains(topic, "/tank")) {
            EXPECT_TRUE(contains(p, "\"json_attributes_topic\":\"tarnovit/test/attributes\"")) << p;
        }
    }
    std::string p;
    ASSERT_TRUE(obs.wait_for(kBase + "/attributes", p));
    EXPECT_TRUE(contains(p, "\"news\":")) << p;
    EXPECT_TRUE(contains(p, "\"decision\":{")) << p;
}
TEST(MqttBroker, PublishesOnChangeOnlyAndRefreshesPeriodically) {
    Rig rig;
    auto& [broker, obs, col, log] = rig;
    MqttPublisher pub(config(broker), nullptr, log.sink());
    pub.publish(col.snapshot());
    // Waits for the first value before repeating anything, so the count below starts from a
    // reading known to have arrived.
    ASSERT_TRUE(obs.wait_until(kBase + "/reading/packing", [](const std::string& p) { return p == "78.4"; }));

    // The same state again and again: nothing is sent again. The next real change is a marker:
    // everything before it has gone out on the same connection.
    for (int i = 0; i < 20; ++i) pub.publish(col.snapshot());
    // Taken at once, without a sleep. A repeat still on its way would arrive before the marker and
    // push the final count above packing + 1.
    const int packing = obs.count(kBase + "/reading/packing");
    const int state = obs.count(kBase + "/state");
    // A new reading: published within one tick of the controller.
    col.log({"78.9", "79.1", "", "66.2", ""});
    col.tick();
    pub.publish(col.snapshot());
    // The time limit is the controller's own tick period, so the test follows a change of that
    // setting.
    ASSERT_TRUE(obs.wait_until(kBase + "/reading/packing", [](const std::string& p) { return p == "79.1"; },
                               std::chrono::milliseconds(col.c->timers().interval(Timer::Tick))))
        << "not within one tick period";
    EXPECT_EQ(obs.count(kBase + "/reading/packing"), packing + 1);
    EXPECT_EQ(obs.count(kBase + "/state"), state + 1);
    // The dephlegmator reads 78.9 in both logged rows, so its topic carries the first send alone.
    // The default refresh of 60 s is far too long to add another one here.
    EXPECT_EQ(obs.count(kBase + "/reading/dephlegmator"), 1) << "an unchanged value is not sent again";
}

// One snapshot is handed over and nothing more, so further copies can come only from the publisher
// repeating the last one by itself.
TEST(MqttBroker, RefreshRepublishesUnchangedValues) {
    Rig rig;
    auto& [broker, obs, col, log] = rig;
    MqttConfig cfg = config(broker);
    cfg.refresh_s = 1;
    MqttPublisher pub(cfg, nullptr, log.sink());
    pub.publish(col.snapshot());
    EXPECT_TRUE(obs.wait([](const std::vector<test::Received>& all) {
        int n = 0;
        for (const auto& r : all) n += r.topic == kBase + "/valve";
        // Three copies are the first send and two refreshes. At one refresh a second that takes
        // about 2 s, well inside the limit of 5 s.
        return n >= 3;
    }, 5s));
}

TEST(MqttBroker, BrokerGoneThenBackGetsEverythingAgain) {
    Rig rig;
    auto& [broker, obs, col, log] = rig;
    MqttPublisher pub(config(broker), nullptr, log.sink());
    pub.publish(col.snapshot());
    std::string p;
    ASSERT_TRUE(obs.wait_for(kBase + "/state", p));

    // A broker that hangs, then dies: the controller goes on, each publish only hands over a pointer.
    broker.pause();
    // Nine readings, from 79.1 to 79.9, are handed over while the broker does not answer. After
    // the reconnection the test looks for the last one, 79.9.
    for (int i = 1; i <= 9; ++i) {
        col.log({"80.5", "79." + std::to_string(i), "", "67.0", ""});
        col.tick();
        pub.publish(col.snapshot());
    }
    broker.stop();
    col.c->click("Stop_sys_button");
    pub.publish(col.snapshot());
    // The loss is noticed with a delay, so the log line is awaited first, with a generous limit,
    // and connected() is checked after it.
    ASSERT_TRUE(log.wait("нет связи с брокером", 60s)) << log.text();
    EXPECT_FALSE(pub.connected());

    // Back, with an empty store: what arrives now was sent again after the reconnection.
    obs.clear();
    broker.start();
    ASSERT_TRUE(obs.wait_until(kBase + "/availability", [](const std::string& v) { return v == "online"; }, 30s))
        << log.text();
    ASSERT_TRUE(obs.wait_until(kBase + "/reading/packing", [](const std::string& v) { return v == "79.9"; }, 10s));
    ASSERT_TRUE(obs.wait_for(kBase + "/system", p));
    // The stop was clicked while the broker was down, so this value can have reached it only after
    // the return.
    EXPECT_EQ(p, "stopped");
    ASSERT_TRUE(obs.wait_for("homeassistant/sensor/tarnovit_test/tank/config", p));
    EXPECT_TRUE(pub.connected());
}

// Runs the same exchange twice against one broker, first with remote stop off and then on. The
// observer, the stop recorder and the log are new in each pass, so counts and lines do not carry
// over.
TEST(MqttBroker, RemoteStopOnlyWhenAllowed) {
    Broker broker;
    Column col;
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        Observer obs(broker);
        RecordingStop stop;
        LogLines log;
        // A stop left retained on the broker (by mistake or by someone) never stops a later run.
        obs.send(kBase + "/cmd/stop", "STOP", true);
        std::string p;
        // Seeing the message come back proves that the broker has it before the publisher
        // connects. Without this wait the publisher might subscribe first and get the stop as a
        // live one.
        ASSERT_TRUE(obs.wait_for(kBase + "/cmd/stop", p));
        MqttPublisher pub(config(broker, allowed), &stop, log.sink());
        pub.publish(col.snapshot());
        ASSERT_TRUE(obs.wait_for(kButton, p));
        EXPECT_EQ(p.empty(), !allowed) << p;
        ASSERT_TRUE(obs.wait_for(kBase + "/state", p));
        // The retained stop is turned down for being retained in both passes, whatever allow_stop
        // says.
        ASSERT_TRUE(obs.wait_until(kBase + "/cmd/result", [](const std::string& v) { return contains(v, "retained"); }));
        EXPECT_TRUE(log.wait("retained")) << log.text();
        // Clearing it from the store (an empty payload) is no stop either.
        obs.clear();
        // In MQTT an empty retained payload deletes the stored message. The publisher sees it as a
        // command on the stop topic all the same, and must answer without stopping.
        obs.send(kBase + "/cmd/stop", "", true);
        ASSERT_TRUE(obs.wait_until(kBase + "/cmd/result", [](const std::string& v) { return contains(v, "send STOP"); }));
        EXPECT_EQ(stop.count(), 0u);

        // Only stop exists: nothing remote opens the valve, starts the system or sets anything.
        for (const std::string cmd : {"start", "valve", "set"}) {
            obs.send(kBase + "/cmd/" + cmd, "1");
            ASSERT_TRUE(obs.wait_until(kBase + "/cmd/result", [&](const std::string& v) {
                return contains(v, "{\"command\":\"" + cmd + "\",\"result\":\"ignored\"");
            })) << cmd;
            EXPECT_TRUE(log.wait("\"" + cmd + "\"")) << log.text();
        }
        obs.send(kBase + "/cmd/stop", "STOP");
        // Sent without the retain flag this time, so it is a live command, and allow_stop alone
        // decides between the two branches below.
        ASSERT_TRUE(obs.wait_until(kBase + "/cmd/result", [](const std::string& v) { return contains(v, "\"command\":\"stop\""); }));
        obs.wait_for(kBase + "/cmd/result", p);
        if (allowed) {
            EXPECT_TRUE(contains(p, "\"result\":\"accepted\"")) << p;
            // Exactly one: neither the retained stop, nor the clearing, nor the three other
            // commands added to the count.
            ASSERT_EQ(stop.count(), 1u);
            EXPECT_EQ(stop.origins[0], "MQTT");
        } else {
            EXPECT_TRUE(contains(p, "\"result\":\"refused\"")) << p;
            EXPECT_TRUE(log.wait("--mqtt-allow-stop")) << log.text();
            EXPECT_EQ(stop.count(), 0u);
        }
    }
}

TEST(MqttBroker, WrongPasswordIsToldOnceAndNotRetriedSoon) {
    // There is no Observer in this test, because its own login would add a CONNACK to those
    // counted in the broker's log.
    Broker broker;
    Column col;
    MqttConfig cfg = config(broker);
    cfg.password_file = broker.password_file("not-the-password", 0600, "wrong");
    LogLines log;
    MqttPublisher pub(cfg, nullptr, log.sink());
    pub.publish(col.snapshot());
    ASSERT_TRUE(log.wait("отказал во входе пользователю \"tarnovit\"")) << log.text();
    EXPECT_TRUE(contains(log.text(), "неверное имя пользователя или пароль")) << log.text();
    EXPECT_TRUE(contains(log.text(), "следующая попытка через 300 с")) << log.text();
    EXPECT_FALSE(contains(log.text(), "not-the-password"));
    // Real time, long enough for a quick retry to show up. The announced pause is 300 s, so no
    // second attempt is due.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(pub.connect_attempts(), 1u);
    // The broker's log confirms from the other side what the publisher's own counter says.
    EXPECT_EQ(broker.count_in_log("Sending CONNACK"), 1) << broker.log();
    EXPECT_FALSE(pub.connected());
}

TEST(MqttBroker, TlsWithATestCa) {
    Broker broker(/*tls=*/true);
    Observer obs(broker);
    Column col;
    {
        // Trusting only the system's store, the test CA's certificate is refused.
        MqttConfig cfg = config(broker);
        cfg.url = broker.tls_url();
        LogLines log;
        MqttPublisher pub(cfg, nullptr, log.sink());
        pub.publish(col.snapshot());
        ASSERT_TRUE(log.wait("нет связи с брокером localhost:" + std::to_string(broker.tls_port()))) << log.text();
        EXPECT_TRUE(contains(log.text(), "certificate verify failed")) << log.text();
        EXPECT_FALSE(pub.connected());
    }
    MqttConfig cfg = config(broker);
    cfg.url = broker.tls_url();
    // With the test CA named, the same address and login get through, so the refusal above was
    // about the certificate.
    cfg.ca_file = broker.file("ca.pem");
    LogLines log;
    MqttPublisher pub(cfg, nullptr, log.sink());
    pub.publish(col.snapshot());
    std::string p;
    ASSERT_TRUE(obs.wait_for(kBase + "/state", p)) << log.text() << broker.log();
    EXPECT_TRUE(contains(p, "\"packing\":{\"name\":\"Насадка\",\"value\":78.4"));
    EXPECT_TRUE(pub.connected());
}

TEST(MqttBroker, ColumnsOfAPlantKeepTheirOwnEntities) {
    // Base topics that once met in one device id: the second column's discovery overwrote the
    // first's entities in Home Assistant.
    Rig rig;
    auto& [broker, obs, col, log] = rig;
    // With '/' simply turned into '_', the first two would both give tarnovit_plant_kolonna_1. The
    // last two end in words of seven non-ASCII letters, which would turn into equal runs of '_'.
    const std::vector<std::string> bases = {"tarnovit/plant/kolonna_1", "tarnovit/plant_kolonna/1",
                                            "tarnovit/plant/колонна", "tarnovit/plant/бражник"};
    std::vector<std::unique_ptr<MqttPublisher>> pubs;
    const MqttConfig common = config(broker);
    for (const std::string& base : bases) {
        MqttConfig cfg = common;
        cfg.topic = base;
        pubs.push_back(std::make_unique<MqttPublisher>(cfg, nullptr, log.sink()));
        pubs.back()->publish(col.snapshot());
    }
    std::set<std::string> config_topics;
    for (const std::string& base : bases) {
        const std::string state = "\"state_topic\":\"" + base + "/state\"";
        ASSERT_TRUE(obs.wait([&](const std::vector<test::Received>& all) {
            for (const auto& r : all)
                if (r.topic.rfind("homeassistant/sensor/", 0) == 0 && r.topic.find("/packing/config") != std::string::npos &&
                    contains(r.payload, state)) {
                    config_topics.insert(r.topic);
                    return true;
                }
            return false;
        })) << base << "\n" << log.text();
    }
    // Four bases must give four topics. Two columns sharing a device id would put the same topic
    // into the set twice and leave it smaller.
    EXPECT_EQ(config_topics.size(), bases.size());
    // Each entity's config names one column's state topic only: no column overwrote another's.
    for (const std::string& topic : config_topics) {
        std::string p;
        ASSERT_TRUE(obs.wait_for(topic, p));
        int states = 0;
        // The opening quote and the "/state" ending make the match exact, so a base that is part
        // of a longer one cannot be counted.
        for (const std::string& base : bases) states += contains(p, "\"state_topic\":\"" + base + "/state\"");
        EXPECT_EQ(states, 1) << topic;
    }
}
