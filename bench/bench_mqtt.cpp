// What the MQTT publisher costs the controller's thread: the time of publish() (the snapshot
// hub's call into the sink) with the broker up, hung (SIGSTOP) and gone, against building the
// snapshot itself; and how long a changed reading takes to reach a subscriber.
//   bench_mqtt [CALLS]

#include "remote/MqttPublisher.h"
#include "tests/remote/Broker.h"
#include "tests/support/Harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace tarnovit;
using namespace std::chrono;
using test::Broker;

namespace {

struct Stats {
    double p50, p99, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

void print(const char* what, const Stats& s) {
    std::printf("%-34s p50 %8.3f us  p99 %8.3f us  max %9.3f us\n", what, s.p50, s.p99, s.max);
}

host::SnapshotPtr make(const ControllerState& state, std::uint64_t seq) {
    auto s = std::make_shared<host::Snapshot>();
    s->seq = seq;
    s->state = state;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 100000;
    test::Harness h;
    h.c->create();
    h.log({"78.9", "78.4", "", "66.2", ""});
    h.c->click("Start_sys_button");
    h.tick();
    ControllerState state = h.s();

    // Building a snapshot, as the hub does after every event: the reference the sink is set against.
    std::vector<host::SnapshotPtr> snaps;
    std::vector<double> build;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = steady_clock::now();
        snaps.push_back(make(state, static_cast<std::uint64_t>(i)));
        build.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
    }
    const Stats snapshot = stats(build);
    print("snapshot built by the hub", snapshot);

    Broker broker;
    remote::MqttConfig cfg;
    cfg.url = broker.url();
    cfg.user = Broker::kUser;
    cfg.password_file = broker.password_file(Broker::kPassword);
    cfg.topic = Broker::kBase;
    remote::MqttPublisher pub(cfg, nullptr, [](const std::string&) {});
    test::Observer obs(broker);
    pub.publish(snaps[0]);
    std::string p;
    if (!obs.wait_for(std::string(Broker::kBase) + "/state", p)) {
        std::fprintf(stderr, "no state on the broker\n");
        return 1;
    }

    auto phase = [&](const char* what) {
        std::vector<double> t;
        t.reserve(static_cast<std::size_t>(calls));
        for (int i = 0; i < calls; ++i) {
            const auto& s = snaps[static_cast<std::size_t>(i) % snaps.size()];
            const auto t0 = steady_clock::now();
            pub.publish(s);
            t.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
            if (i % 64 == 0) std::this_thread::sleep_for(microseconds(50));  // let the other side run
        }
        const Stats s = stats(t);
        print(what, s);
        return s;
    };
    const Stats up = phase("publish(), broker up");
    broker.pause();
    const Stats hung = phase("publish(), broker hung (SIGSTOP)");
    broker.stop();
    std::this_thread::sleep_for(milliseconds(200));
    const Stats gone = phase("publish(), broker gone");
    broker.start();

    // A changed reading from publish() to a subscriber, once the publisher is back.
    obs.wait_until(std::string(Broker::kBase) + "/availability", [](const std::string& v) { return v == "online"; },
                   seconds(30));
    std::vector<double> latency;
    for (int i = 0; i < 50; ++i) {
        const std::string value = std::to_string(70 + i) + ".5";
        state.T[2] = value;
        const auto s = make(state, 100000u + static_cast<std::uint64_t>(i));
        const auto t0 = steady_clock::now();
        pub.publish(s);
        obs.wait_until(std::string(Broker::kBase) + "/reading/packing", [&](const std::string& v) { return v == value; },
                       seconds(5));
        latency.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    const Stats lat = stats(latency);
    std::printf("%-34s p50 %8.3f ms  p99 %8.3f ms  max %9.3f ms\n", "changed reading to a subscriber", lat.p50, lat.p99,
                lat.max);
    std::printf("mqtt: publish p99 up %.3f us, hung %.3f us, gone %.3f us; hung/up %.2f; snapshot p50 / publish p50 %.0fx; "
                "reading to subscriber p50 %.1f ms\n",
                up.p99, hung.p99, gone.p99, hung.p99 / up.p99, snapshot.p50 / up.p50, lat.p50);
    return 0;
}
