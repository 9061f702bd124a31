#pragma once
// Taking over a log from the logger that holds it (--replace): the watchdog restarts the logger
// because its log stands still or a sensor failed, and the new one must not just find the old
// one running and leave. The old logger is named by its pid file and confirmed twice before it
// gets a signal: it runs this same program (/proc/PID/exe) and it holds the log's lock
// (/proc/locks). A bare pid is never signalled.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarnovit::logger {

// The pid a pid file's text names: one decimal number of at least 2 (then line ends or blanks),
// not `self`; 0 with `error` set.
pid_t pid_from_text(std::string text, pid_t self, std::string& error);

// Whether `pid` holds an exclusive flock on the file `log` (by device and inode, from the
// /proc/locks text `locks`).
bool holds_flock(std::string_view locks, pid_t pid, dev_t dev, ino_t ino);

// Ends the logger that holds `log`, named by `pidfile`: SIGTERM (and SIGCONT, for one that was
// stopped) through a pidfd opened before the checks, so that a pid reused meanwhile is never hit.
// Waits up to `wait_s` seconds for it to go. False with `error` set when it was not confirmed
// or did not end.
bool end_running_logger(const std::string& pidfile, const std::string& log, double wait_s, std::string& error);

} // namespace tarnovit::logger
