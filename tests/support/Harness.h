#pragma once
// A controller on a simulated clock with the recording doubles of core/Doubles.h (drivers, message
// box, launcher), for tests.

#include "core/Clock.h"
#include "core/Controller.h"
#include "core/Doubles.h"
#include "core/SimulatedTime.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnovit::test {

struct PortWrite {
    std::int64_t t;
    int byte;
    int via;
    std::string state;
};

// The message boxes (`messages`) and everything the controller tells its observers.
struct Recorder : doubles::RecordingSink, ControllerObserver {
    const SimClock* clock = nullptr;
    std::vector<int> phases;
    std::vector<std::pair<std::int64_t, int>> timers;
    std::vector<PortWrite> writes;
    std::vector<Decision> decisions;
    // Decisions and port writes in the order they came: "decision:RULE", "port:BYTE".
    std::vector<std::string> order;
    void on_decision(const Decision& d) override {
        decisions.push_back(d);
        order.push_back("decision:" + d.rule);
    }
    void on_phase(int p) override { phases.push_back(p); }
    void on_timer(int id) override { timers.emplace_back(clock->now_ms(), id); }
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override {
        writes.push_back({clock->now_ms(), byte, via, state});
        order.push_back("port:" + std::to_string(byte));
    }
};

// A temporary directory that is the process's working directory while the test runs.
class TempDir {
public:
    TempDir() {
        old_ = std::filesystem::current_path();
        std::string t = (std::filesystem::temp_directory_path() / "tarnovit-test-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        dir_ = t;
        std::filesystem::current_path(dir_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_, dir_;
};

inline void write_file(const std::string& path, const std::string& bytes, bool append = false) {
    std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    f << bytes;
}

// Log line in the logger's layout: time, then five 9-character right-aligned columns.
inline std::string log_line(const std::string& time, const std::vector<std::string>& cols) {
    std::string line = time;
    line.resize(8, ' ');
    for (const std::string& c : cols) {
        std::string col = c.size() < 9 ? std::string(9 - c.size(), ' ') + c : c;
        line += " " + col;
    }
    return line;
}

// The test doubles a controller needs, and the services that hand them to it.
struct Doubles {
    doubles::RecordingDriver d1, d2;
    doubles::RecordingLauncher launcher;
    Recorder messages;
    ControllerServices services(const Clock* clock, ControllerObserver* observer) {
        ControllerServices svc;
        svc.clock = clock;
        svc.user = ::geteuid();
        svc.driver1 = &d1;
        svc.driver2 = &d2;
        svc.messages = &messages;
        svc.launcher = &launcher;
        svc.observer = observer;
        return svc;
    }
};

struct Harness {
    TempDir dir;
    SimClock clock;
    doubles::RecordingDriver d1, d2;
    doubles::RecordingLauncher launcher;
    Recorder rec;
    std::unique_ptr<Controller> c;
    int log_seconds = 0;

    explicit Harness(char sep = '.') {
        rec.clock = &clock;
        ControllerServices svc;
        svc.clock = &clock;
        svc.user = ::geteuid();
        svc.driver1 = &d1;
        svc.driver2 = &d2;
        svc.messages = &rec;
        svc.launcher = &launcher;
        svc.observer = &rec;
        svc.decimal_sep = sep;
        // TARNOVIT_TEST_READINGS=off: the reading checks off, as `[readings] enabled = false` sets
        // them (CTest runs the reading cases both ways).
        if (const char* r = std::getenv("TARNOVIT_TEST_READINGS"); r && std::string_view(r) == "off")
            svc.readings.enabled = false;
        c = std::make_unique<Controller>(svc);
        c->state().LogPath1 = dir.file("keeper.log");
    }
    ControllerState& s() { return c->state(); }

    // Lets `ms` pass, firing what falls due in order.
    void advance(std::int64_t ms) { run_until(*c, clock, clock.now_ms() + ms); }
    // Appends a log line whose time moves one second each call.
    void log(const std::vector<std::string>& cols) {
        ++log_seconds;
        char t[16];
        std::snprintf(t, sizeof t, "12:%02d:%02d", (log_seconds / 60) % 60, log_seconds % 60);
        write_file(s().LogPath1, log_line(t, cols) + "\r\n", true);
    }
    void log_raw(const std::string& bytes) { write_file(s().LogPath1, bytes, true); }
    void started() {
        c->create();
        c->click("Start_sys_button");
    }
    // One tick: lets the tick period pass.
    void tick() { advance(c->timers().interval(Timer::Tick)); }
    int last_byte() const { return rec.writes.empty() ? -1 : rec.writes.back().byte; }
};

} // namespace tarnovit::test
