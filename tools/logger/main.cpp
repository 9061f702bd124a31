// tarnovit-logger: reads DS18B20 sensors from a 1-wire devices directory and appends one line per
// period to a log in the layout the controller reads.

#include "core/TrustedFile.h"
#include "tools/logger/LogFile.h"
#include "tools/logger/LogLine.h"
#include "tools/logger/LoggerConf.h"
#include "tools/logger/SensorList.h"
#include "tools/logger/Options.h"
#include "tools/logger/Sensors.h"
#include "tools/logger/Replace.h"
#include "tools/logger/SimulatedClock.h"
#include "tools/logger/StartScript.h"

#include <array>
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

// The config names what is read into the log the controller acts on: it is read only when it
// passes the rule of the controller's own files (ours or root's, nobody else may write it),
// judged on the descriptor that is read.
bool read_config_file(const std::string& path, std::string& text, std::string& error)
{
    trust::Opened f = trust::open_trusted(path, ::geteuid());
    if (!f) {
        error = "файл датчиков \"" + path + "\" не прочитан: "
                + (f.refused.empty() ? std::string(std::strerror(f.err)) : f.refused);
        return false;
    }
    // A config is a few hundred bytes; a megabyte is none.
    bool cut = false;
    int err = 0;
    const bool read = trust::read_all(f.fd, 1 << 20, text, cut, err);
    ::close(f.fd);
    if (!read || cut) {
        error = "не удалось прочитать файл датчиков \"" + path + "\": "
                + (cut ? std::string("больше 1 МБ") : std::string(std::strerror(err)));
        return false;
    }
    return true;
}

// A relative path of the config file is taken from the file's own directory, so that the
// watchdog's start script, run from elsewhere, finds the same devices.
std::string beside(const std::string& config, const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return path;
    const auto slash = config.rfind('/');
    return slash == std::string::npos ? path : config.substr(0, slash + 1) + path;
}

SourceSpec w1_spec(const std::string& id)
{
    SourceSpec spec;
    spec.kind = SourceKind::w1;
    spec.name = id;
    spec.text = "w1:" + id;
    return spec;
}

// The sources the options name: the config file in either form, --sensor/--sensors, or none
// (then the columns take the 1-Wire devices as they are found). `bad_content`: the fault is in
// what the file says, not in reading it.
bool load_sources(const Options& options, LoggerConfig& config, std::string& error, bool& bad_content)
{
    if (options.sensors) {
        for (std::size_t k = 0; k < column_count; ++k)
            if (!(*options.sensors)[k].empty())
                config.columns[k] = w1_spec((*options.sensors)[k]);
    } else if (!options.config.empty()) {
        std::string text;
        if (!read_config_file(options.config, text, error))
            return false;
        if (is_sectioned_config(text)) {
            std::vector<std::string> errors;
            config = parse_logger_config(text, errors);
            if (!errors.empty()) {
                error = "файл датчиков \"" + options.config + "\":";
                for (const std::string& e : errors)
                    error += "\n  " + e;
                bad_content = true;
                return false;
            }
            config.directories.w1 = beside(options.config, config.directories.w1);
            config.directories.iio = beside(options.config, config.directories.iio);
        } else {
            SensorMap map{};
            if (!parse_sensor_config(text, map, error)) {
                error = "файл датчиков \"" + options.config + "\", " + error;
                bad_content = true;
                return false;
            }
            for (std::size_t k = 0; k < column_count; ++k)
                if (!map[k].empty())
                    config.columns[k] = w1_spec(map[k]);
        }
    }
    if (options.devices_given || !config.devices_set)
        config.directories.w1 = options.devices;
    return true;
}

// One configured source and whether its failure has been told.
struct Feed {
    SourceSpec spec;
    Source* source = nullptr;
    bool failing = false;
};

// The calibrated value of `feed`, in thousandths; a failure is told once while it lasts, with
// what fails, and its end once.
Reading read_feed(Feed& feed, const std::string& what)
{
    std::string error;
    const std::optional<double> value = calibrate(feed.spec, feed.source->read(error));
    const double thousandths = value ? *value * 1000.0 : 0.0;
    if (value && std::fabs(thousandths) < 9.2e18) {
        if (feed.failing)
            std::cerr << program << ": " << what << " (" << feed.spec.text << "): показания возобновлены\n";
        feed.failing = false;
        return std::llround(thousandths);
    }
    if (!feed.failing)
        std::cerr << program << ": " << what << " (" << feed.spec.text << "): "
                  << (error.empty() ? "значение вне допустимого" : error) << "; поле пустое\n";
    feed.failing = true;
    return std::nullopt;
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

    LoggerConfig config;
    {
        std::string error;
        bool bad_content = false;
        if (!load_sources(options, config, error, bad_content)) {
            std::cerr << program << ": " << error << '\n';
            return bad_content ? exit_usage : exit_failure;
        }
    }
    const bool automatic_map = !options.sensors && options.config.empty();
    SourceSet sources(config.directories);
    std::array<std::optional<Feed>, column_count> columns;
    const auto attach = [&](std::optional<Feed>& feed, const SourceSpec& spec) {
        feed = Feed{spec, &sources.add(spec), false};
    };
    for (std::size_t k = 0; k < column_count; ++k)
        if (config.columns[k])
            attach(columns[k], *config.columns[k]);
    std::optional<Feed> pressure;
    if (config.pressure)
        attach(pressure, *config.pressure);
    SensorMap automatic{};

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
        if (automatic_map) {
            extend_sensor_map(automatic, list_sensors(config.directories.w1));
            for (std::size_t k = 0; k < column_count; ++k)
                if (!columns[k] && !automatic[k].empty())
                    attach(columns[k], w1_spec(automatic[k]));
        }

        const std::string clock_text = format_clock(clock.at(seconds_of(CLOCK_MONOTONIC) - started));
        Readings readings;
        for (std::size_t k = 0; k < column_count; ++k)
            if (columns[k])
                readings[k] = read_feed(*columns[k], "столбец " + std::to_string(k + 1));
        const std::string line = pressure ? format_log_line(clock_text, readings, read_feed(*pressure, "давление"))
                                          : format_log_line(clock_text, readings);

        if (!log.append(line, error)) {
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
    case Command::list_sensors: {
        LoggerConfig config;
        std::string error;
        bool bad_content = false;
        if (!load_sources(parsed.options, config, error, bad_content)) {
            std::cerr << program << ": " << error << '\n';
            return bad_content ? exit_usage : exit_failure;
        }
        std::cout << list_sources(config, parsed.options.owservers);
        return exit_ok;
    }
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
