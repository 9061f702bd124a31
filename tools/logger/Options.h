#pragma once
// Command line of tarnovit-logger.

#include "tools/logger/Sensors.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::logger {

struct Options {
    std::string devices = "/sys/bus/w1/devices";
    std::string log;
    double period_seconds = 1.0;
    // Simulated seconds of the reading-time field per real second.
    double speed = 1.0;
    bool once = false;
    // Set by --sensor or --sensors; without it and without a config file the columns take the
    // devices found, in sorted order.
    std::optional<SensorMap> sensors;
    std::string config;
    // Written with the process id once the log's lock is held, so that it always names the
    // logger that writes the log (a second instance refused by the lock leaves it alone).
    std::string pidfile;
    // --replace: a logger that finds the log locked ends the one the pid file names (confirmed
    // by its program and the lock) and takes the log over; the watchdog's start script asks it.
    bool replace = false;
    // --install-start-script DIR: write the watchdog's start script there instead of logging.
    std::string install_dir;
};

enum class Command { run, help, version };

struct ParsedCommandLine {
    Command command = Command::run;
    Options options;
    std::string error; // not empty: bad usage
};

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args);

// The sensor config file: line k holds the sensor id of column k, an empty line leaves that
// column empty. Returns false with `error` set on content that cannot be such a map.
bool parse_sensor_config(std::string_view text, SensorMap& map, std::string& error);

std::string usage_text();

} // namespace tarnovit::logger
