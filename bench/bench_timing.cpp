// Actuator timing through the Qt timer host: a real controller on a monotonic clock, delivered by
// the window's timer host in a Qt event loop, writing to the virtual port file. The port file's
// CLOCK_MONOTONIC timestamps of the watched pin's edges are compared with the nominal edges: the
// first edge of each cycle anchors it, and the cycle's other edges are due at the anchor plus the
// phase lengths. Each scenario runs idle and with every core busy, through ui::TimerHost with its
// precise timer and, as the baseline, with Qt::CoarseTimer; each condition as four sub-runs
// started at different phases of the monotonic second.
//
//   bench_timing [SCALE]   SCALE multiplies the cycles of every sub-run (default 1: about four
//                          minutes in all, most of it the lift's 5 s ticks)
#include "bench/BenchUtil.h"
#include "bench/LoadGenerator.h"

#include "acquisition/ProgramLauncher.h"
#include "core/Controller.h"
#include "port/drivers/NullDriver.h"
#include "port/drivers/VirtualPortDriver.h"
#include "port/drivers/VirtualPortFile.h"
#include "ui/MonotonicClock.h"
#include "ui/TimerHost.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using tarnovit::Controller;

struct NoLauncher : tarnovit::acquisition::ProgramLauncher {
    bool launch(const std::string&, std::string&) override { return true; }
};

// Boxes are confirmed at once; a run that raised one says so in its row.
struct CountingMessages : tarnovit::MessageSink {
    int shown = 0;
    std::string last;
    void show(const std::string& text) override {
        ++shown;
        last = text;
    }
};

// Follows the watched pin as the bytes go out and ends the run's event loop once the cycles asked
// for are complete. The edges' times are taken from the port file afterwards, not from here.
struct EdgeCounter : tarnovit::ControllerObserver {
    int pin = 0;
    int anchor_level = 0;
    int wanted = 0;  // edges after the first anchor
    QEventLoop* loop = nullptr;
    int level = -1;
    bool anchored = false;
    int edges = 0;

    void on_port_write(std::uint8_t byte, int, const std::string&) override {
        const int now = (byte >> pin) & 1;
        if (level >= 0 && now != level) {
            if (!anchored) anchored = now == anchor_level;
            else if (++edges == wanted && loop) loop->quit();
        }
        level = now;
    }
};

struct Scenario {
    const char* name;
    int pin;           // the watched output pin, 0..7
    int anchor_level;  // the level that the first edge of a cycle goes to
    int phase1_ms;     // at the anchor level
    int phase2_ms;     // at the other level, up to the next cycle's anchor
    int cycles;        // measured cycles of one sub-run
    const char* log_line;
    // Settings that go through the settings file, before the start; then the start and the
    // settings of the running system. Each returns the operator step refused, if any.
    std::string (*prepare)(Controller&);
    std::string (*start)(Controller&);
    const char* check;  // what the setup must have left, for the error message
    bool (*ready)(const Controller&);
};

// The dephlegmator and the packing below their thresholds (88.0 and 77.0 by default), tank,
// condenser and coil far below theirs: nothing stops the column.
constexpr const char* kBelow = "12:00:01      70.0      70.0      60.0      25.0      20.0\r\n";
// The dephlegmator above its threshold, below the emergency limit.
constexpr const char* kAbove = "12:00:01      90.0      70.0      60.0      25.0      20.0\r\n";

// Operator steps of a setup; the first one the controller refuses (an unknown or disabled
// control) is kept for the error message.
struct Steps {
    Controller& c;
    std::string refused{};
    void click(const char* control) {
        if (!c.click(control) && refused.empty()) refused = std::string("click ") + control;
    }
    void type(const char* field, const char* text) {
        if (!c.edit_text(field, text) && refused.empty()) refused = std::string("type ") + field;
    }
    void scale(const char* name, int value) {
        if (!c.change_scale(name, value) && refused.empty()) refused = std::string("scale ") + name;
    }
    // The role binding and the tick period are saved to the settings file, which the start
    // loads in full; everything else is set on the running system, because the start's load
    // would put the file's values back. The log is written once: the watchdog would take its
    // unchanging time for a dead logger.
    void prepare(const char* role_item, int interval_s) {
        click(role_item);
        scale("Interval", interval_s);
    }
    void start() {
        click("Start_sys_button");
        click("Ch_log");
    }
};

std::string pwm_prepare(Controller& c) {
    Steps s{c};
    s.prepare("ps(1)", 1);  // valve open on pin 0
    return s.refused;
}
std::string pwm_start(Controller& c) {
    Steps s{c};
    s.start();
    // Zero steps keep the share at 25 % whatever the temperature does.
    s.type("step_up", "0");
    s.type("step_d", "0");
    s.click("SHIM");
    s.click("Auto");
    s.type("otb", "25000");  // after the mode: selecting it sets the share to 0
    return s.refused;
}

std::string vapour_prepare(Controller& c) {
    Steps s{c};
    s.prepare("ps(1)", 2);  // the valve output switches the cooling water
    return s.refused;
}
std::string vapour_start(Controller& c) {
    Steps s{c};
    s.start();
    // Above the threshold every tick begins a pulse of voda_vkl (1000 ms); with no step down and
    // no wait the delay is re-armed at every tick, so it never fires and maximum cooling never comes.
    s.type("step_d", "0");
    s.click("wait_ch");
    s.click("par");
    s.click("Auto");
    return s.refused;
}

std::string lift_prepare(Controller& c) {
    Steps s{c};
    s.prepare("lu(1)", 5);  // lift up on pin 0
    return s.refused;
}
std::string lift_start(Controller& c) {
    Steps s{c};
    s.start();
    s.type("lift_up_def", "4");
    s.type("lift_speed", "1000");  // 4 cm at 1000 ms per cm
    s.click("wait_ch");            // a move at every tick
    s.click("liquid");
    s.click("Auto");
    return s.refused;
}

const Scenario kScenarios[] = {
    {"pulse-width 750+250 ms", 0, 0, 750, 250, 3, kBelow, pwm_prepare, pwm_start,
     "SHIM, Auto, otb 25000, steps 0, Interval 1", [](const Controller& c) {
         const auto& s = c.state();
         return s.SHIM && s.Auto && s.Ch_log == 0 && s.step_up == "0" && s.step_d == "0" && s.otb == "25000" &&
                s.Interval.value == 1 && s.timer[1].enabled;
     }},
    {"cooling pulse 1000 ms", 0, 1, 1000, 1000, 2, kAbove, vapour_prepare, vapour_start,
     "par, Auto, voda_vkl 1000, step_d 0, no wait, Interval 2", [](const Controller& c) {
         const auto& s = c.state();
         return s.par && s.Auto && s.Ch_log == 0 && s.step_d == "0" && s.voda_vkl == "1000" && s.wait_ch == 0 &&
                s.Interval.value == 2 && s.timer[1].enabled;
     }},
    {"lift move 4000 ms", 0, 1, 4000, 1000, 1, kAbove, lift_prepare, lift_start,
     "liquid, Auto, 4000 ms moves, no wait, Interval 5", [](const Controller& c) {
         const auto& s = c.state();
         return s.liquid && s.Auto && s.Ch_log == 0 && s.lift_up_def == "4" && s.lift_speed == "1000" &&
                s.wait_ch == 0 && s.Interval.value == 5 && s.timer[1].enabled;
     }},
};

// Sub-runs per condition, each started at its own phase of the monotonic second. A coarse
// timer moves its timeout to a boundary of that second (a multiple of 250 or 500 ms for these
// intervals), so its error depends on where in the second the cycles fall, and one run at one
// phase could show any error from none to the full 5 %. Phases k * 1250 / n ms (mod 1000)
// spread over both the 250 and the 500 ms grid.
constexpr int kSubRuns = 4;

void wait_for_phase(double phase_ms) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t now_ns = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const std::int64_t second = 1'000'000'000;
    const std::int64_t phase_ns = static_cast<std::int64_t>(phase_ms * 1e6);
    std::int64_t target = now_ns / second * second + phase_ns;
    while (target < now_ns + 20'000'000) target += second;  // room for the sleep itself
    timespec t{static_cast<time_t>(target / second), static_cast<long>(target % second)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

struct Result {
    std::vector<double> errors_ms;  // signed: late is positive
    int messages = 0;
    std::string last_message;
    std::string failure;  // set when a sub-run could not be measured in full
};

class ScratchDir {
public:
    ScratchDir() {
        std::string t = (std::filesystem::temp_directory_path() / "tarnovit-timing-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = t;
        old_ = std::filesystem::current_path();
        // The settings file is zuduzad.log in the working directory.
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

// Edges of one pin in the port file after its first `skip` records, as (microseconds, new level).
// The last skipped record gives the level the run started from.
std::vector<std::pair<std::int64_t, int>> pin_edges(const std::string& port, int pin, std::size_t skip) {
    std::vector<std::pair<std::int64_t, int>> edges;
    const auto records = tarnovit::port::read_records(port);
    int level = -1;
    for (std::size_t i = skip > 0 ? skip - 1 : 0; i < records.size(); ++i) {
        const int now = (records[i].byte >> pin) & 1;
        if (level >= 0 && now != level) edges.emplace_back(records[i].us, now);
        level = now;
    }
    return edges;
}

void cycle_errors(const Scenario& sc, const std::vector<std::pair<std::int64_t, int>>& edges, int cycles,
                  std::vector<double>& errors) {
    std::size_t i = 0;
    while (i < edges.size() && edges[i].second != sc.anchor_level) ++i;
    for (int k = 0; k < cycles && i + 2 < edges.size(); ++k, i += 2) {
        const std::int64_t anchor = edges[i].first;
        errors.push_back((edges[i + 1].first - anchor - sc.phase1_ms * 1000.0) / 1000.0);
        errors.push_back((edges[i + 2].first - anchor - (sc.phase1_ms + sc.phase2_ms) * 1000.0) / 1000.0);
    }
}

enum class HostKind { Precise, Coarse };

void drive(tarnovit::ui::TimerHost& host, Controller& c, const Scenario& sc, EdgeCounter& counter, int cycles, Result& r) {
    QEventLoop loop;
    counter.loop = &loop;
    // A run whose edges stop coming (the system stopped) ends here and reports what it got.
    const int limit_ms = (cycles + 2) * (sc.phase1_ms + sc.phase2_ms) + 5000;
    bool timed_out = false;
    QTimer::singleShot(limit_ms, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    // The first tick runs at the start instead of one period later: the tick timer keeps the
    // cadence it took at the start, and no sub-run waits a whole period for its first cycle.
    host.post([&c] { c.fire_timer(1); });
    loop.exec();
    host.shut();
    counter.loop = nullptr;
    if (timed_out && r.failure.empty())
        r.failure = "only " + std::to_string(counter.edges) + " of " + std::to_string(counter.wanted) +
                    " edges in " + std::to_string(limit_ms / 1000) + " s; news: " + c.state().News;
}

// One sub-run: a fresh controller in a scratch directory, started at `phase_ms` of the second.
void run(const Scenario& sc, HostKind kind, int cycles, double phase_ms, Result& r) {
    ScratchDir dir;
    {
        std::ofstream log(dir.file("keeper.log"), std::ios::binary);
        log << sc.log_line;
    }
    const std::string port_path = dir.file("port");
    tarnovit::ui::MonotonicClock clock;
    tarnovit::port::VirtualPortDriver port(port_path);
    tarnovit::port::NullDriver none;
    NoLauncher launcher;
    CountingMessages messages;
    EdgeCounter counter;
    counter.pin = sc.pin;
    counter.anchor_level = sc.anchor_level;
    counter.wanted = 2 * cycles;

    tarnovit::ControllerServices svc;
    svc.clock = &clock;
    svc.driver1 = &port;
    svc.driver2 = &none;
    svc.messages = &messages;
    svc.launcher = &launcher;
    svc.observer = &counter;
    Controller c(svc);
    c.state().LogPath1 = dir.file("keeper.log");
    c.create();
    std::string refused = sc.prepare(c);
    wait_for_phase(phase_ms);
    if (refused.empty()) refused = sc.start(c);
    if (!refused.empty() || !sc.ready(c)) {
        if (r.failure.empty())
            r.failure = std::string("setup did not reach ") + sc.check +
                        (refused.empty() ? "" : ": refused " + refused) + "; news: " + c.state().News;
        return;
    }
    // What the setup wrote is not part of the run.
    const std::size_t setup_records = tarnovit::port::read_records(port_path).size();
    counter.level = c.state().pin[sc.pin] == "1" ? 1 : 0;
    counter.anchored = false;
    counter.edges = 0;

    tarnovit::ui::TimerHost host(c, clock, [] {});
    if (kind == HostKind::Coarse) host.set_timer_type(Qt::CoarseTimer);
    drive(host, c, sc, counter, cycles, r);
    r.messages += messages.shown;
    if (!messages.last.empty()) r.last_message = messages.last;
    cycle_errors(sc, pin_edges(port_path, sc.pin, setup_records), cycles, r.errors_ms);
}

Result run_condition(const Scenario& sc, HostKind kind, int cycles) {
    Result r;
    for (int k = 0; k < kSubRuns; ++k) run(sc, kind, cycles, std::fmod(k * 1250.0 / kSubRuns, 1000.0), r);
    return r;
}

struct Row {
    const Scenario* sc;
    HostKind kind;
    bool loaded;
    double p50 = 0, p99 = 0, max = 0;
    bool measured = false;
};

Row print_row(const Scenario& sc, HostKind kind, bool loaded, const Result& r, double seconds) {
    Row row{&sc, kind, loaded};
    std::printf("  %-24s %-8s %-7s", sc.name, kind == HostKind::Precise ? "precise" : "coarse",
                loaded ? "loaded" : "idle");
    if (r.errors_ms.empty()) {
        std::printf("  no edges measured: %s\n", r.failure.c_str());
        std::fflush(stdout);
        return row;
    }
    std::vector<double> abs_ms;
    double sum = 0;
    for (double e : r.errors_ms) {
        abs_ms.push_back(std::fabs(e));
        sum += e;
    }
    row.p50 = bench::percentile(abs_ms, 50);
    row.p99 = bench::percentile(abs_ms, 99);
    row.max = bench::percentile(abs_ms, 100);
    row.measured = true;
    std::printf(" %6zu %8.3f %8.3f %8.3f %+8.3f %5.0f\n", abs_ms.size(), row.p50, row.p99, row.max,
                sum / static_cast<double>(r.errors_ms.size()), seconds);
    if (!r.failure.empty()) std::printf("      incomplete: %s\n", r.failure.c_str());
    if (r.messages) std::printf("      %d message box(es), the last: %s\n", r.messages, r.last_message.c_str());
    std::fflush(stdout);
    return row;
}

const Row* find(const std::vector<Row>& rows, const Scenario& sc, HostKind kind, bool loaded) {
    for (const Row& r : rows)
        if (r.sc == &sc && r.kind == kind && r.loaded == loaded && r.measured) return &r;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(scale > 0)) {
        std::fprintf(stderr, "usage: bench_timing [SCALE]   (SCALE > 0 multiplies the cycles of every sub-run)\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("actuator edges through the Qt timer host, timestamps from the virtual port file\n");
    std::printf("  |error| = |edge - nominal| in ms, nominal = the cycle's first edge + the phase lengths;\n");
    std::printf("  mean is the signed error (late > 0); loaded = %ld spinning processes at nice 0 (one per core)\n",
                cores);
    std::printf("  precise = ui::TimerHost as the window runs it; coarse = the same host set to Qt::CoarseTimer\n");
    std::printf("  each row: %d sub-runs, fresh controller each, started at phases k*1250/%d ms of the monotonic second\n\n",
                kSubRuns, kSubRuns);
    std::printf("  %-24s %-8s %-7s %6s %8s %8s %8s %8s %5s\n", "scenario", "timer", "load", "edges", "p50", "p99", "max",
                "mean", "s");

    std::vector<Row> rows;
    const auto start = bench::now_us();
    for (const Scenario& sc : kScenarios) {
        const int cycles = std::max(1, static_cast<int>(std::lround(sc.cycles * scale)));
        for (HostKind kind : {HostKind::Precise, HostKind::Coarse}) {
            for (bool loaded : {false, true}) {
                const double row_start = bench::now_us();
                bench::LoadGenerator load;
                if (loaded) load.start();
                Result r = run_condition(sc, kind, cycles);
                load.stop();
                rows.push_back(print_row(sc, kind, loaded, r, (bench::now_us() - row_start) / 1e6));
            }
        }
    }

    std::printf("\n  coarse/precise ratio of p99:\n");
    for (const Scenario& sc : kScenarios) {
        std::printf("    %-24s", sc.name);
        for (bool loaded : {false, true}) {
            const Row* p = find(rows, sc, HostKind::Precise, loaded);
            const Row* q = find(rows, sc, HostKind::Coarse, loaded);
            if (p && q) std::printf("  %s %6.1fx", loaded ? "loaded" : "idle", q->p99 / std::max(p->p99, 0.001));
            else std::printf("  %s    n/a", loaded ? "loaded" : "idle");
        }
        std::printf("\n");
    }

    std::printf("\n  targets: p99 <= 1 ms idle, <= 3 ms loaded, coarse/precise p99 >= 10x\n");
    for (const Scenario& sc : kScenarios) {
        const Row* pi = find(rows, sc, HostKind::Precise, false);
        const Row* pl = find(rows, sc, HostKind::Precise, true);
        const Row* ci = find(rows, sc, HostKind::Coarse, false);
        const Row* cl = find(rows, sc, HostKind::Coarse, true);
        if (!pi || !pl || !ci || !cl) {
            std::printf("    %-24s not measured\n", sc.name);
            continue;
        }
        const double ri = ci->p99 / std::max(pi->p99, 0.001), rl = cl->p99 / std::max(pl->p99, 0.001);
        std::printf("    %-24s idle %.3f ms %s, loaded %.3f ms %s, ratio idle %.1fx %s, loaded %.1fx %s\n", sc.name,
                    pi->p99, pi->p99 <= 1.0 ? "met" : "NOT MET", pl->p99, pl->p99 <= 3.0 ? "met" : "NOT MET", ri,
                    ri >= 10 ? "met" : "NOT MET", rl, rl >= 10 ? "met" : "NOT MET");
    }
    std::printf("\n  whole benchmark: %.0f s\n", (bench::now_us() - start) / 1e6);
    return 0;
}
