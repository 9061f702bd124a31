#pragma once
// The start script the controller's watchdog runs when the log stands still: a small sh script
// that execs this logger with the options it was set up with, every path absolute, so that it
// works from whatever directory the controller starts it in.

#include "tools/logger/Options.h"

#include <string>

namespace tarnovit::logger {

inline constexpr const char* start_script_name = "tarnovit-logger-start";

// One word for sh, whatever it holds: single quotes, with each ' written as '\''.
std::string sh_word(const std::string& s);

// The script's text. `logger` is the absolute path of the logger binary; the options' relative
// paths are resolved against `cwd`.
std::string start_script_text(const std::string& logger, const Options& options, const std::string& cwd);

// Writes DIR/tarnovit-logger-start (mode 0755, through a temporary file and a rename) and returns
// its absolute path. Without --pidfile the script's logger writes DIR/tarnovit-logger.pid and
// replaces the logger that pid file names (--replace).
// Empty with `error` set when it cannot.
std::string install_start_script(const std::string& dir, const std::string& logger, const Options& options,
                                 std::string& error);

} // namespace tarnovit::logger
