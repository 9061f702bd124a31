// tarnovit-logger: reads DS18B20 sensors from a 1-wire devices directory and appends one line per
// period to a log in the layout the controller reads.

#include "tools/logger/LogFile.h"
#include "tools/logger/LogLine.h"
#include "tools/logger/Options.h"
#include "tools/logger/Sensors.h"
#include "tools/logger/Replace.h"
#include "tools/logger/SimulatedClock.h"
#include "tools/logger/StartScript.h"

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef TARNOVIT_LOGGER_VERSION
#define TARNOVIT_LOGGER_VERSION "0.1.0"
#endif

namespace tarnovit::logger {
namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int exit_locked = 3;

constexpr const char* program = "tarnovit-logger";

double seconds_of(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool load_config(const std::string& path, SensorMap& map, std::string& error, bool& bad_content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "не удалось прочитать файл датчиков \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parse_sensor_config(text.str(), map, error)) {
        error = "файл датчиков \"" + path + "\", " + error;
        bad_content = true;
        return false;
    }
    return true;
}

int run(const Options& options)
{
    // Termination requests are taken synchronously by sigtimedwait between lines: no handler,
    // and a line being written is always finished.
    sigset_t stop_signals;
    ::sigemptyset(&stop_signals);
    ::sigaddset(&stop_signals, SIGTERM);
    ::sigaddset(&stop_signals, SIGINT);
    // SIGHUP: open the log again (after a rotation by rename, say).
    ::sigaddset(&stop_signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    ::tzset();

    SensorMap map{};
    const bool automatic_map = !options.sensors && options.config.empty();
    if (options.sensors) {
        map = *options.sensors;
    } else if (!options.config.empty()) {
        std::string error;
        bool bad_content = false;
        if (!load_config(options.config, map, error, bad_content)) {
            std::cerr << program << ": " << error << '\n';
            return bad_content ? exit_usage : exit_failure;
        }
    }

    LogFile log;
    std::string error;
    LogFile::OpenResult opened = log.open(options.log, error);
    if (opened == LogFile::OpenResult::locked_by_other && options.replace) {
        // Started to replace the logger that holds the log: that one ends first.
        std::string why;
        if (end_running_logger(options.pidfile, options.log, 5.0, why)) {
            std::cerr << program << ": прежний логгер лога \"" << options.log << "\" завершён\n";
            opened = log.open(options.log, error);
        } else {
            error += " (" + why + ")";
        }
    }
    switch (opened) {
    case LogFile::OpenResult::ok:
        break;
    case LogFile::OpenResult::locked_by_other:
        std::cerr << program << ": " << error << '\n';
        return exit_locked;
    case LogFile::OpenResult::failed:
        std::cerr << program << ": " << error << '\n';
        return exit_failure;
    }

    if (!options.pidfile.empty()) {
        const std::string tmp = options.pidfile + ".tmp";
        std::FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f || std::fprintf(f, "%ld\n", static_cast<long>(::getpid())) < 0 || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), options.pidfile.c_str()) != 0) {
            std::cerr << program << ": не удалось записать " << options.pidfile << '\n';
            return exit_failure;
        }
    }

    const SimulatedClock clock(seconds_of(CLOCK_REALTIME), options.speed);
    const double started = seconds_of(CLOCK_MONOTONIC);
    bool write_failing = false;

    // The log at the path again: after SIGHUP, or before a line when the path has come to name
    // another file. A logger that finds the new file locked by another logger is the one left
    // over and ends, rather than go on writing a file nobody reads.
    bool reopen_requested = false;
    bool reopen_failing = false;
    const auto follow_path = [&]() -> bool {
        if (!reopen_requested && !log.path_moved())
            return true;
        reopen_requested = false;
        switch (log.reopen(error)) {
        case LogFile::OpenResult::ok:
            reopen_failing = false;
            return true;
        case LogFile::OpenResult::locked_by_other:
            std::cerr << program << ": " << error << '\n';
            return false;
        case LogFile::OpenResult::failed:
            // The old file stays; the next line tries again. Told once while it lasts.
            if (!reopen_failing)
                std::cerr << program << ": " << error << '\n';
            reopen_failing = true;
            return true;
        }
        return true;
    };

    for (long long line_index = 0;; ++line_index) {
        if (!follow_path())
            return exit_locked;
        if (automatic_map)
            extend_sensor_map(map, list_sensors(options.devices));

        const std::string clock_text = format_clock(clock.at(seconds_of(CLOCK_MONOTONIC) - started));
        Readings readings;
        for (std::size_t column = 0; column < column_count; ++column)
            if (!map[column].empty())
                readings[column] = read_sensor(options.devices, map[column]);

        if (!log.append(format_log_line(clock_text, readings), error)) {
            if (options.once) {
                std::cerr << program << ": " << error << '\n';
                return exit_failure;
            }
            // Reported once per run of failures; the next period tries again.
            if (!write_failing)
                std::cerr << program << ": " << error << '\n';
            write_failing = true;
        } else if (write_failing) {
            std::cerr << program << ": запись в лог \"" << options.log << "\" возобновлена\n";
            write_failing = false;
        }
        if (options.once)
            return exit_ok;

        // Lines keep to a fixed grid from the start; periods missed while the sensors were
        // slow to read are skipped rather than written in a burst.
        double now = seconds_of(CLOCK_MONOTONIC) - started;
        long long next_index = line_index + 1;
        if (next_index * options.period_seconds <= now)
            next_index = static_cast<long long>(std::floor(now / options.period_seconds)) + 1;
        line_index = next_index - 1;

        for (;;) {
            now = seconds_of(CLOCK_MONOTONIC) - started;
            const double wait = static_cast<double>(next_index) * options.period_seconds - now;
            if (wait <= 0)
                break;
            timespec timeout{};
            timeout.tv_sec = static_cast<time_t>(wait);
            timeout.tv_nsec = static_cast<long>((wait - static_cast<double>(timeout.tv_sec)) * 1e9);
            const int received = ::sigtimedwait(&stop_signals, nullptr, &timeout);
            if (received == SIGTERM || received == SIGINT)
                return exit_ok;
            if (received == SIGHUP)
                reopen_requested = true;
            if (received < 0 && errno != EAGAIN && errno != EINTR) {
                std::cerr << program << ": " << std::strerror(errno) << '\n';
                return exit_failure;
            }
        }
    }
}

} // namespace
} // namespace tarnovit::logger

namespace {
std::string script_log_path(const std::string& log)
{
    char cwd[4096];
    return log.empty() || log.front() == '/' || !::getcwd(cwd, sizeof cwd) ? log : std::string(cwd) + "/" + log;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace tarnovit::logger;
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedCommandLine parsed = parse_command_line(args);
    if (!parsed.error.empty()) {
        std::cerr << program << ": " << parsed.error << '\n'
                  << "Справка: " << program << " --help\n";
        return exit_usage;
    }
    switch (parsed.command) {
    case Command::help:
        std::cout << usage_text();
        return exit_ok;
    case Command::version:
        std::cout << program << ' ' << TARNOVIT_LOGGER_VERSION << '\n';
        return exit_ok;
    case Command::run:
        break;
    }
    if (!parsed.options.install_dir.empty()) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string error;
        const std::string script = n > 0 ? install_start_script(parsed.options.install_dir, std::string(self, n),
                                                                parsed.options, error)
                                         : std::string();
        if (script.empty()) {
            std::cerr << program << ": сценарий запуска не записан: " << (n > 0 ? error : std::strerror(errno)) << '\n';
            return exit_failure;
        }
        const std::string log = script_log_path(parsed.options.log);
        // The controller's working directory by default, as the controller finds it.
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        const std::string workdir = xdg && xdg[0] == '/'     ? std::string(xdg) + "/tarnovit"
                                    : home && home[0] == '/' ? std::string(home) + "/.local/share/tarnovit"
                                                             : std::string("КАТАЛОГ_КОНТРОЛЛЕРА");
        std::cout << "Сценарий запуска записан: " << script << "\n"
                  << "В окне контроллера, меню File:\n"
                  << "  \"Задать путь и имя ТемпКипера\" (Path):  " << script << "\n"
                  << "  \"Задать путь и имя лог-файла\" (LogPath(1)):  " << log << "\n"
                  << "или до первого запуска контроллера, в его файле настроек:\n"
                  << "  mkdir -p " << sh_word(workdir) << " && tarnovit-settings " << sh_word(workdir + "/zuduzad.log")
                  << " " << sh_word("Path=" + script) << " " << sh_word("LogPath(1)=" + log) << "\n"
                  << "Датчики бака и холодильника по умолчанию не назначены: меню Tunes, \"Расположение датчиков\".\n";
        return exit_ok;
    }
    return run(parsed.options);
}
