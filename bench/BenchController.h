#pragma once
// A controller on real files in a scratch directory (settings file, log, virtual port), driven on
// a simulated clock, for the tick and heap benchmarks.

#include "core/Clock.h"
#include "core/Controller.h"
#include "core/Doubles.h"
#include "core/SimulatedTime.h"
#include "port/drivers/VirtualPortDriver.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace bench {

struct RealFiles {
    std::filesystem::path dir;
    tarnovit::SimClock clock;
    std::unique_ptr<tarnovit::port::VirtualPortDriver> port;
    tarnovit::doubles::RecordingLauncher launcher;
    tarnovit::doubles::RecordingSink messages;
    std::unique_ptr<tarnovit::Controller> c;
    std::FILE* log = nullptr;
    long line_no = 0;

    RealFiles() {
        char t[] = "/tmp/tarnovit-bench-XXXXXX";
        dir = ::mkdtemp(t);
        std::filesystem::current_path(dir);
        port = std::make_unique<tarnovit::port::VirtualPortDriver>((dir / "port").string());
        tarnovit::ControllerServices svc;
        svc.clock = &clock;
        svc.user = ::geteuid();
        svc.driver1 = port.get();
        svc.messages = &messages;
        svc.launcher = &launcher;
        c = std::make_unique<tarnovit::Controller>(svc);
        c->state().LogPath1 = (dir / "keeper.log").string();
        log = std::fopen(c->state().LogPath1.c_str(), "ab");
        append_line();
        c->create();
        c->click("ps(1)");
        c->click("pf(2)");
        c->click("ss(3)");
        c->click("zm(6)");
        c->click("puls(7)");
        c->click("kub(3)");
        c->click("kul(4)");
        c->click("Start_sys_button");
    }
    ~RealFiles() {
        if (log) std::fclose(log);
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    }
    void append_line() {
        ++line_no;
        char buf[128];
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld %9.1f %9.1f %9.1f %9.1f %9.1f\r\n", (line_no / 3600) % 24,
                      (line_no / 60) % 60, line_no % 60, 78.0 + (line_no % 20) / 10.0, 76.5, 60.0, 25.0, 20.0);
        std::fputs(buf, log);
        std::fflush(log);
    }
    // One period: the tick and the timers it arms, on the simulated clock.
    void period() { tarnovit::run_until(*c, clock, clock.now_ms() + c->timers().interval(tarnovit::Timer::Tick)); }
};

} // namespace bench
