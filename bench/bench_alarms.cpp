// What the alarms cost the controller's thread: a control tick with the event detector and its
// sinks attached against one without; and raise() (the detector's call into a sink) into the push
// with its web hook answering, hanging, and gone, and into the window's alarm centre, against
// the tick itself. Every figure is measured in this run.
//   bench_alarms [TICKS]

#include "bench/BenchUtil.h"
#include "notify/AlarmCentre.h"
#include "notify/EventDetector.h"
#include "notify/Push.h"
#include "tests/notify/LoopbackServer.h"
#include "tests/support/Harness.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tarnovit;

namespace {

// A running controller on a simulated clock; `observer` watches it when given.
struct Column {
    test::TempDir dir;
    SimClock clock;
    test::Doubles fakes;
    std::unique_ptr<Controller> c;
    int line = 0;
    explicit Column(ControllerObserver* observer) {
        c = std::make_unique<Controller>(fakes.services(&clock, observer));
        c->create();
        c->click("Start_sys_button");
        c->state().LogPath1 = dir.file("keeper.log");
    }
    // One tick over a fresh log line; every 50th line takes the tank near its limit and back, so
    // that the detector raises now and then as in a run.
    double tick_us() {
        ++line;
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d", line / 3600 % 24, line / 60 % 60, line % 60);
        const bool hot = line % 50 == 0;
        test::write_file(dir.file("keeper.log"), test::log_line(t, {"78.1", "76.5", hot ? "86.5" : "60.0"}) + "\r\n", true);
        const double t0 = bench::now_us();
        run_until(*c, clock, clock.now_ms() + c->timers().interval(tarnovit::Timer::Tick));
        return bench::now_us() - t0;
    }
};

struct Counting : notify::EventSink {
    int n = 0;
    void raise(const notify::Event&) override { ++n; }
};

void print(const char* what, const std::vector<double>& v) {
    std::printf("%-40s p50 %8.3f us  p99 %8.3f us  max %9.3f us\n", what, bench::median(v), bench::percentile(v, 99),
                bench::percentile(v, 100));
}

std::vector<double> raises(notify::EventSink& sink, int n) {
    notify::Event e;
    e.kind = "stop_tank";
    e.level = notify::Level::Alarm;
    e.text = "СИСТЕМА ОСТАНОВЛЕНА: Достигнут предел температуры бака";
    e.values = {{"причина", "бак 88.5 > 88: система остановлена"}, {"бак", "88.5"}};
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        e.kind = "stop_" + std::to_string(i);  // distinct kinds: no repeat limit applies
        const double t0 = bench::now_us();
        sink.raise(e);
        t.push_back(bench::now_us() - t0);
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 5000;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    std::vector<double> bare, watched;
    {
        Column col(nullptr);
        for (int i = 0; i < ticks; ++i) bare.push_back(col.tick_us());
    }
    Counting counted;
    {
        notify::DetectorOptions opt;
        opt.tank_margin = 3;
        notify::EventDetector detector(opt);
        detector.add_sink(&counted);
        Column col(&detector);
        detector.attach(col.c.get());
        for (int i = 0; i < ticks; ++i) watched.push_back(col.tick_us());
    }
    print("tick, no alarms", bare);
    print("tick, detector and a sink", watched);

    test::LoopbackServer server;
    notify::PushConfig cfg;
    cfg.webhook = server.url("/");
    cfg.repeat_s = 0;
    const int n = 2000;
    std::vector<double> up, hung, gone;
    {
        notify::Push push(cfg, "", nullptr);
        up = raises(push, n);
    }
    {
        server.set(test::LoopbackServer::Mode::Hang);
        notify::Push push(cfg, "", nullptr);
        hung = raises(push, n);
    }
    {
        notify::PushConfig none = cfg;
        none.webhook = "http://127.0.0.1:1/";  // nothing listens on port 1
        notify::Push push(none, "", nullptr);
        gone = raises(push, n);
    }
    print("raise() into the push, hook answers", up);
    print("raise() into the push, hook hangs", hung);
    print("raise() into the push, hook gone", gone);
    std::vector<double> centre_t;
    {
        notify::SoundConfig quiet;
        quiet.enabled = false;
        notify::AlarmCentre centre(quiet, false);
        centre_t = raises(centre, n);
        QCoreApplication::processEvents();
    }
    print("raise() into the window's alarm centre", centre_t);
    std::printf("alarms: tick p50 %.1f us bare, %.1f us watched (x%.2f); %d events; raise p99 up %.2f us, hung %.2f us "
                "(hung/up %.2f), gone %.2f us, window %.2f us; tick p50 / hung raise p99 %.0fx\n",
                bench::median(bare), bench::median(watched), bench::median(watched) / bench::median(bare), counted.n,
                bench::percentile(up, 99), bench::percentile(hung, 99), bench::percentile(hung, 99) / bench::percentile(up, 99),
                bench::percentile(gone, 99), bench::percentile(centre_t, 99),
                bench::median(bare) / bench::percentile(hung, 99));
    return 0;
}
