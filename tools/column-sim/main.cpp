// column-sim: runs the plant model in paced simulated time between the controller's virtual port
// file and a 1-wire devices directory.

#include "tools/column-sim/AtomicFile.h"
#include "tools/column-sim/ColumnModel.h"
#include "tools/column-sim/Faults.h"
#include "tools/column-sim/Options.h"
#include "tools/column-sim/PortInput.h"
#include "tools/column-sim/SensorDirectory.h"
#include "tools/column-sim/StateLine.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#ifndef COLUMN_SIM_VERSION
#define COLUMN_SIM_VERSION "0.1.0"
#endif

namespace tc = tarnovit::column_sim;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

double monotonic_s() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Termination signals arrive through a descriptor rather than a handler, so the loop learns of
// them while it waits for the next step and no shared flag is needed.
class SignalWatch {
public:
    bool open(std::string& error) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
            error = std::string("не удалось перехватить сигналы: ") + std::strerror(errno);
            return false;
        }
        fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            error = std::string("не удалось перехватить сигналы: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    ~SignalWatch() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Waits up to `seconds` (0 = just look); returns the signal number that arrived, or 0.
    int wait(double seconds) {
        pollfd p{fd_, POLLIN, 0};
        timespec ts{};
        if (seconds > 0.0) {
            ts.tv_sec = static_cast<time_t>(seconds);
            ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
        }
        const int n = ::ppoll(&p, 1, &ts, nullptr);
        if (n <= 0 || !(p.revents & POLLIN)) return 0;
        signalfd_siginfo info{};
        if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
        return static_cast<int>(info.ssi_signo);
    }

private:
    int fd_ = -1;
};

std::string describe_port(std::uint8_t byte, const tc::PinMap& pins) {
    const tc::Inputs in = tc::inputs_from_port(byte, pins);
    std::string s = "порт=" + std::to_string(byte);
    s += in.valve_open ? " клапан=открыт" : " клапан=закрыт";
    s += in.heater_on ? " нагрев=вкл" : " нагрев=выкл";
    s += std::string(" подъём=") + (in.lift_up ? "1" : "0");
    s += std::string(" опускание=") + (in.lift_down ? "1" : "0");
    s += std::string(" змеевик=") + (in.coil_cooling ? "1" : "0");
    s += std::string(" импульс=") + (tc::pin_high(byte, pins.pulse) ? "1" : "0");
    return s;
}

class Simulator {
public:
    explicit Simulator(const tc::Options& o)
        : o_(o), model_(o.model), faults_(o.faults), devices_(o.devices_dir) {}

    int run() {
        std::string error;
        if (!signals_.open(error)) return fail(error);
        error = devices_.prepare();
        if (!error.empty()) return fail(error);
        if (!o_.iio_dir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(o_.iio_dir + "/iio:device0", ec);
            error = tc::write_file_atomically(o_.iio_dir + "/iio:device0/name", "column-sim\n");
            if (!error.empty()) return fail(error);
        }

        if (!read_port(error)) return fail(error);
        if (!publish(error)) return fail(error);

        const double start = monotonic_s();
        for (long long n = 1;; ++n) {
            const double t_next = static_cast<double>(n) * o_.step_s;
            if (o_.duration_s && t_next > *o_.duration_s + 1e-9) break;
            const double wait = start + t_next / o_.speed - monotonic_s();
            if (const int sig = signals_.wait(wait > 0.0 ? wait : 0.0); sig != 0) {
                note("сигнал " + std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") +
                     ", завершение");
                break;
            }
            if (!read_port(error)) return fail(error);
            model_.step(inputs_, o_.step_s);
            if (!publish(error)) return fail(error);
        }
        // The last step may have fallen inside the write interval.
        if (!write_outputs(true, error)) return fail(error);
        return exit_ok;
    }

private:
    int fail(const std::string& error) {
        std::cerr << "column-sim: " << error << '\n';
        return exit_failure;
    }

    void note(const std::string& text) {
        if (!o_.quiet) {
            std::cout << "t=" << tc::format_fixed(model_.state().time_s, 1) << " " << text
                      << std::endl;
        }
    }

    // Takes the actuator states for the next step from the port and the fault plan.
    bool read_port(std::string& error) {
        const tc::PortRead r = tc::read_port_header(o_.port_path);
        switch (r.status) {
        case tc::PortReadStatus::ok:
            byte_ = r.byte;
            warned_malformed_ = false;
            break;
        case tc::PortReadStatus::missing:
        case tc::PortReadStatus::short_file:
            byte_ = 0;
            warned_malformed_ = false;
            break;
        case tc::PortReadStatus::malformed:
            // Not the writer's format: keep what the pins were rather than guess.
            if (!warned_malformed_) {
                std::cerr << "column-sim: заголовок файла порта " << o_.port_path
                          << " не в формате \"last NNN\", байт порта оставлен " << int(byte_)
                          << '\n';
                warned_malformed_ = true;
            }
            break;
        case tc::PortReadStatus::failed:
            error = r.error;
            return false;
        }
        if (!last_logged_byte_ || *last_logged_byte_ != byte_) {
            note(describe_port(byte_, o_.pins));
            last_logged_byte_ = byte_;
        }
        const double t = model_.state().time_s;
        inputs_ = tc::inputs_from_port(byte_, o_.pins);
        inputs_.water_lost = faults_.water_lost(t);
        if (inputs_.water_lost && !water_noted_) {
            note("охлаждающая вода пропала");
            water_noted_ = true;
        }
        return true;
    }

    // Applies the sensor faults of this moment and writes what the sensors and the state show.
    bool publish(std::string& error) {
        const double t = model_.state().time_s;
        std::array<double, tc::sensor_count> readings{};
        for (std::size_t i = 0; i < readings.size(); ++i) {
            readings[i] = model_.temperature(o_.sensor_points[i]);
        }
        frame_ = faults_.apply(t, readings);
        for (int k : frame_.became_stuck) note("датчик " + std::to_string(k) + " завис");
        for (int k : frame_.became_missing) {
            note("датчик " + std::to_string(k) + " пропал");
            // A sensor that will not come back: a leftover it cannot remove is only reported.
            if (auto err = devices_.remove(k); !err.empty()) std::cerr << "column-sim: " << err << '\n';
        }
        if (faults_.logger_kill_due(t)) {
            pid_t pid = 0;
            const std::string err = tc::terminate_from_pidfile(o_.faults.logger_pidfile, pid);
            if (err.empty()) {
                note("логгеру (процесс " + std::to_string(pid) + ") послан SIGTERM");
            } else {
                std::cerr << "column-sim: " << err << '\n';
            }
        }
        return write_outputs(false, error);
    }

    // Far ahead of real time, steps come faster than anyone can read them and each replaced
    // file costs the file system a flush: then the files are written at most every
    // write_interval_s of real time, which at the usual speeds is every step.
    bool write_outputs(bool force, std::string& error) {
        constexpr double write_interval_s = 0.01;
        const double now = monotonic_s();
        if (!force && now - last_write_s_ < write_interval_s) return true;
        last_write_s_ = now;
        for (int k = 1; k <= tc::sensor_count; ++k) {
            const tc::SensorOutput& s = frame_.sensors[static_cast<std::size_t>(k - 1)];
            if (!s.present) continue;
            error = devices_.publish(k, s.celsius);
            if (!error.empty()) return false;
        }
        if (!o_.iio_dir.empty()) {
            char kpa[32];
            std::snprintf(kpa, sizeof kpa, "%.3f\n", model_.state().pressure_hpa / 10.0);
            error = tc::write_file_atomically(o_.iio_dir + "/iio:device0/in_pressure_input", kpa);
            if (!error.empty()) return false;
        }
        if (!o_.state_path.empty()) {
            error = tc::write_file_atomically(
                o_.state_path, tc::state_line(model_, inputs_, byte_,
                                              tc::pin_high(byte_, o_.pins.pulse), frame_.sensors));
            if (!error.empty()) return false;
        }
        return true;
    }

    const tc::Options& o_;
    tc::ColumnModel model_;
    tc::FaultState faults_;
    tc::SensorDirectory devices_;
    SignalWatch signals_;
    tc::Inputs inputs_;
    std::uint8_t byte_ = 0;
    std::optional<std::uint8_t> last_logged_byte_;
    tc::SensorFrame frame_;
    double last_write_s_ = -1e300;
    bool warned_malformed_ = false;
    bool water_noted_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tc::ParsedOptions parsed = tc::parse_options(args);
    if (!parsed.ok) {
        std::cerr << "column-sim: " << parsed.error << "\nсм. column-sim --help\n";
        return exit_usage;
    }
    if (parsed.options.help) {
        std::cout << tc::usage_text();
        return exit_ok;
    }
    if (parsed.options.version) {
        std::cout << "column-sim " << COLUMN_SIM_VERSION << '\n';
        return exit_ok;
    }
    Simulator sim(parsed.options);
    return sim.run();
}
