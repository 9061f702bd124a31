// Actuator timing: a real controller, its edges on the virtual port file (CLOCK_MONOTONIC
// timestamps), each edge against its nominal time: the due time of the timer whose event wrote
// it (the tick's cadence, or the instant the pulse or phase was started plus its length), never
// an earlier edge. Hosts: the controller's thread (host/ControllerThread) with and without
// SCHED_FIFO; the old window host (one single-shot QTimer, clock in whole ms) with a precise
// and with a coarse timer; and a bare timerfd loop, the machine's limit. Each idle and with
// every core busy.
//
//   bench_timing [SECONDS]   seconds of every controller row (default 60: 240 edges a row,
//                            about ten minutes in all)
#include "bench/BenchUtil.h"
#include "bench/LoadGenerator.h"

#include "core/Controller.h"
#include "core/Doubles.h"
#include "host/ControllerThread.h"
#include "host/MonoClock.h"
#include "port/drivers/NullDriver.h"
#include "port/drivers/VirtualPortDriver.h"
#include "port/drivers/VirtualPortFile.h"
#include "ui/TimerHost.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using tarnovit::Controller;

// The old window host's clock: the same monotonic origin, in whole milliseconds.
struct WholeMsClock : tarnovit::Clock {
    const tarnovit::host::MonoClock& mono;
    explicit WholeMsClock(const tarnovit::host::MonoClock& m) : mono(m) {}
    std::int64_t now_ms() const override { return mono.now_ms(); }
};

// Pairs every port write with the nominal time of the event that made it: the due time (clock
// microseconds) the timer had when it was taken. Writes of other events have none (-1).
struct Nominals : tarnovit::ControllerObserver {
    const Controller* c = nullptr;
    std::int64_t due[10] = {};
    std::int64_t current = -1;
    std::vector<std::int64_t> writes;
    std::atomic<int> edges_seen{0};
    int mask = 0;
    int last = -1;
    void on_timer(int id) override { current = due[id]; }
    void on_port_write(std::uint8_t byte, int, const std::string&) override {
        writes.push_back(current);
        if (last >= 0) edges_seen += __builtin_popcount((byte ^ last) & mask);
        last = byte;
    }
    void on_event_end() override {
        current = -1;
        for (int id = 1; id <= 9; ++id) due[id] = c->state().timer[id].due_us;
    }
};

// Pulse-width take-off at 25 % of a 1 s tick (closed 750 ms, open 250 ms) on pin 0, and a
// working pulse of 300 ms at every tick on pin 1: four edges a second from the tick, Timer7,
// Timer8 and Timer9. The dephlegmator and the packing below their thresholds; nothing stops.
constexpr const char* kLog = "12:00:01      70.0      70.0      60.0      25.0      20.0\r\n";
constexpr int kWatchedPins = 0b11;

std::string setup(Controller& c) {
    std::string refused;
    auto click = [&](const char* n) {
        if (!c.click(n) && refused.empty()) refused = std::string("click ") + n;
    };
    auto type = [&](const char* f, const char* t) {
        if (!c.edit_text(f, t) && refused.empty()) refused = std::string("type ") + f;
    };
    c.create();
    // Saved to the settings file, which the start loads: the roles and the tick period.
    click("ps(1)");
    click("puls(2)");
    if (!c.change_scale("Interval", 1) && refused.empty()) refused = "scale Interval";
    click("Start_sys_button");
    click("Ch_log");  // the log is written once: no watchdog
    type("step_up", "0");
    type("step_d", "0");
    click("SHIM");
    click("Auto");
    type("otb", "25000");
    if (c.state().Ch_pulse != 1) click("Ch_pulse");  // a pulsing working signal
    type("pulse_time", "300");
    const auto& s = c.state();
    if (refused.empty() && !(s.SHIM && s.Auto && s.Ch_pulse == 1 && s.otb == "25000" && s.timer[tarnovit::Timer::Tick].enabled))
        refused = "the setup did not reach SHIM, Auto, otb 25000, Ch_pulse; news: " + s.News;
    return refused;
}

class ScratchDir {
public:
    ScratchDir() {
        std::string t = (std::filesystem::temp_directory_path() / "tarnovit-timing-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = t;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::string file(const char* name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_, old_;
};

enum class Host { ThreadFifo, Thread, QtPrecise, QtCoarse };
const char* host_name(Host h) {
    switch (h) {
    case Host::ThreadFifo: return "thread+FIFO";
    case Host::Thread: return "thread";
    case Host::QtPrecise: return "QTimer precise";
    case Host::QtCoarse: return "QTimer coarse";
    }
    return "";
}

struct Result {
    std::vector<double> errors_ms;  // signed, late > 0
    std::string note;
};

// One controller row: `seconds` of the scenario on a fresh controller.
Result run_controller(Host kind, double seconds) {
    Result r;
    ScratchDir dir;
    {
        std::ofstream log(dir.file("keeper.log"), std::ios::binary);
        log << kLog;
    }
    const std::string port_path = dir.file("port");
    tarnovit::host::MonoClock mono;
    WholeMsClock whole_ms(mono);
    const bool qt = kind == Host::QtPrecise || kind == Host::QtCoarse;
    tarnovit::port::VirtualPortDriver port(port_path);
    tarnovit::port::NullDriver none;
    tarnovit::doubles::RecordingLauncher launcher;
    tarnovit::doubles::RecordingSink messages;  // read once the controller's thread has stopped
    Nominals nominals;
    nominals.mask = kWatchedPins;
    tarnovit::ControllerServices svc;
    svc.user = ::geteuid();
    svc.clock = qt ? static_cast<const tarnovit::Clock*>(&whole_ms) : &mono;
    svc.driver1 = &port;
    svc.driver2 = &none;
    svc.messages = &messages;
    svc.launcher = &launcher;
    svc.observer = &nominals;
    Controller c(svc);
    nominals.c = &c;
    c.state().LogPath1 = dir.file("keeper.log");
    if (std::string refused = setup(c); !refused.empty()) {
        r.note = refused;
        return r;
    }
    const std::size_t setup_writes = nominals.writes.size();
    nominals.on_event_end();  // the due times as the setup left them

    if (qt) {
        tarnovit::ui::TimerHost host(c, whole_ms, [] {});
        if (kind == Host::QtCoarse) host.set_timer_type(Qt::CoarseTimer);
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, [&] { loop.quit(); });
        host.arm();
        loop.exec();
        host.shut();
    } else {
        tarnovit::host::ControllerThread::Options opt;
        opt.fifo = kind == Host::ThreadFifo;
        opt.lock_memory = false;  // process-wide and lasting: it would favour every later row
        tarnovit::host::ControllerThread host(c, &mono, opt);
        std::string error;
        if (!host.start(error)) {
            r.note = error;
            return r;
        }
        if (opt.fifo && !host.real_time().fifo) r.note = "SCHED_FIFO refused: " + host.real_time().fifo_refused;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        host.stop();
    }
    if (messages.shown) r.note += (r.note.empty() ? "" : "; ") + std::to_string(messages.shown) + " message box(es)";

    // The i-th record of the port file is the i-th write.
    const auto records = tarnovit::port::read_records(port_path);
    const std::int64_t origin_us = mono.epoch_ns() / 1000;
    for (std::size_t i = setup_writes; i < records.size() && i < nominals.writes.size(); ++i) {
        if (i == 0 || nominals.writes[i] < 0) continue;
        const int changed = (records[i].byte ^ records[i - 1].byte) & kWatchedPins;
        const double error_ms = (records[i].us - (origin_us + nominals.writes[i])) / 1000.0;
        for (int pin = 0; pin < 8; ++pin)
            if (changed & (1 << pin)) r.errors_ms.push_back(error_ms);
    }
    return r;
}

// The machine's limit: a thread that only waits on a timerfd armed at absolute instants 25 ms
// apart, with SCHED_FIFO when `fifo`, and measures how late it wakes.
Result run_bare(bool fifo, int wakes) {
    Result r;
    std::thread t([&] {
        if (fifo) {
            sched_param p{};
            p.sched_priority = 10;
            if (int err = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &p))
                r.note = std::string("SCHED_FIFO refused: ") + std::strerror(err);
        }
        const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        std::int64_t due = tarnovit::host::MonoClock::raw_ns() + 25'000'000;
        for (int i = 0; i < wakes; ++i, due += 25'000'000) {
            itimerspec spec{};
            spec.it_value = timespec{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
            ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
            std::uint64_t n = 0;
            if (::read(fd, &n, sizeof n) != sizeof n) break;
            r.errors_ms.push_back((tarnovit::host::MonoClock::raw_ns() - due) / 1e6);
        }
        ::close(fd);
    });
    t.join();
    return r;
}

struct Stats {
    bool measured = false;
    std::size_t n = 0;
    double p50 = 0, p99 = 0, max = 0, mean = 0;
};

Stats print_row(const char* name, bool loaded, const Result& r, double seconds) {
    Stats s;
    std::printf("  %-16s %-7s", name, loaded ? "loaded" : "idle");
    if (r.errors_ms.empty()) {
        std::printf("  no edges measured: %s\n", r.note.c_str());
        std::fflush(stdout);
        return s;
    }
    std::vector<double> abs_ms;
    double sum = 0;
    for (double e : r.errors_ms) {
        abs_ms.push_back(std::fabs(e));
        sum += e;
    }
    s.measured = true;
    s.n = abs_ms.size();
    s.p50 = bench::percentile(abs_ms, 50);
    s.p99 = bench::percentile(abs_ms, 99);
    s.max = bench::percentile(abs_ms, 100);
    s.mean = sum / static_cast<double>(abs_ms.size());
    std::printf(" %6zu %8.3f %8.3f %8.3f %+8.3f %5.0f\n", s.n, s.p50, s.p99, s.max, s.mean, seconds);
    if (!r.note.empty()) std::printf("      note: %s\n", r.note.c_str());
    std::fflush(stdout);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_timing [SECONDS]   (seconds of every controller row, > 0)\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("actuator edges against their nominal times, timestamps from the virtual port file\n");
    std::printf("  scenario: pulse-width 750+250 ms on pin 2 and a 300 ms working pulse on pin 3, tick 1 s\n");
    std::printf("  nominal = due time of the timer whose event wrote the edge; |error| in ms, mean signed (late > 0)\n");
    std::printf("  loaded = %ld spinning processes at nice 0 (one per core); limit = bare timerfd loop, 25 ms apart\n\n",
                cores);
    std::printf("  %-16s %-7s %6s %8s %8s %8s %8s %5s\n", "host", "load", "edges", "p50", "p99", "max", "mean", "s");

    Stats rows[4][2];
    Stats limit[2][2];  // [fifo][loaded]
    const auto start = bench::now_us();
    const int bare_wakes = std::max(200, static_cast<int>(seconds * 4));
    for (bool loaded : {false, true}) {
        bench::LoadGenerator load;
        if (loaded) load.start();
        for (Host h : {Host::ThreadFifo, Host::Thread, Host::QtPrecise, Host::QtCoarse}) {
            const double t0 = bench::now_us();
            Result r = run_controller(h, seconds);
            rows[int(h)][loaded] = print_row(host_name(h), loaded, r, (bench::now_us() - t0) / 1e6);
        }
        for (bool fifo : {true, false}) {
            const double t0 = bench::now_us();
            Result r = run_bare(fifo, bare_wakes);
            limit[fifo][loaded] = print_row(fifo ? "limit+FIFO" : "limit", loaded, r, (bench::now_us() - t0) / 1e6);
        }
    }

    // Ours: the thread with SCHED_FIFO where it was granted; its limit: the bare loop alike.
    const bool fifo = rows[int(Host::ThreadFifo)][0].measured && rows[int(Host::ThreadFifo)][1].measured;
    const Stats* ours = fifo ? rows[int(Host::ThreadFifo)] : rows[int(Host::Thread)];
    const Stats* lim = limit[fifo ? 1 : 0];
    const Stats* coarse = rows[int(Host::QtCoarse)];
    auto ratio = [](double a, double b) { return a / std::max(b, 0.001); };
    const double coarse_ours = std::min(ratio(coarse[0].p99, ours[0].p99), ratio(coarse[1].p99, ours[1].p99));
    std::printf("\n  ours = %s; limit = the bare loop %s\n", fifo ? "thread+FIFO" : "thread (SCHED_FIFO not granted)",
                fifo ? "with SCHED_FIFO" : "without");
    auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
    std::printf("  targets: p99 idle %.3f <= 0.5 ms %s; loaded %.3f <= 1 ms %s; <= 3x limit: idle %.1fx %s, loaded "
                "%.1fx %s; coarse/ours %.1fx >= 20x %s\n",
                ours[0].p99, verdict(ours[0].p99 <= 0.5), ours[1].p99, verdict(ours[1].p99 <= 1.0),
                ratio(ours[0].p99, lim[0].p99), verdict(ours[0].p99 <= 3 * lim[0].p99), ratio(ours[1].p99, lim[1].p99),
                verdict(ours[1].p99 <= 3 * lim[1].p99), coarse_ours, verdict(coarse_ours >= 20));
    std::printf("  old host (QTimer precise) p99: idle %.3f ms, loaded %.3f ms\n", rows[int(Host::QtPrecise)][0].p99,
                rows[int(Host::QtPrecise)][1].p99);
    std::printf("  whole benchmark: %.0f s\n", (bench::now_us() - start) / 1e6);
    std::printf("timing: p99 idle %.3f ms, loaded %.3f ms, limit idle %.3f ms, loaded %.3f ms, coarse/ours %.1f\n",
                ours[0].p99, ours[1].p99, lim[0].p99, lim[1].p99, coarse_ours);
    return 0;
}
