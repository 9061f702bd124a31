#include "tools/logger/StartScript.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::logger {
namespace {

std::string absolute(const std::string& path, const std::string& cwd)
{
    if (path.empty() || path.front() == '/')
        return path;
    return cwd + "/" + path;
}

std::string number(double v)
{
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::string("1");
}

} // namespace

std::string sh_word(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string start_script_text(const std::string& logger, const Options& o, const std::string& cwd)
{
    std::string args = " --log " + sh_word(absolute(o.log, cwd)) + "";
    // Without --devices the config file's own directory (or the default) stays in force.
    if (o.devices_given || o.config.empty())
        args += " --devices " + sh_word(absolute(o.devices, cwd));
    if (o.period_seconds != 1.0)
        args += " --period " + number(o.period_seconds);
    if (o.speed != 1.0)
        args += " --speed " + number(o.speed);
    if (o.sensors) {
        std::string list;
        for (std::size_t k = 0; k < o.sensors->size(); ++k)
            list += (k ? "," : "") + (*o.sensors)[k];
        args += " --sensors " + sh_word(list);
    }
    if (!o.config.empty())
        args += " --config " + sh_word(absolute(o.config, cwd));
    // With a pid file the started logger replaces the one that still holds the log (the
    // watchdog restarts a logger that may be running, hung or writing failed sensors).
    if (!o.pidfile.empty())
        args += " --pidfile " + sh_word(absolute(o.pidfile, cwd)) + " --replace";
    return "#!/bin/sh\n"
           "# Started by the controller's watchdog when the temperature log stands still (its\n"
           "# program path, \"Path\"), and at boot if you like. Written by tarnovit-logger\n"
           "# --install-start-script; the logger refuses to run twice for one log, and with\n"
           "# --replace ends the one its pid file names first.\n"
           "# While the logger runs as the systemd user unit, the restart is the unit's, so that\n"
           "# two loggers never fight for the log.\n"
           "if command -v systemctl >/dev/null 2>&1 && systemctl --user --quiet is-active tarnovit-logger 2>/dev/null; then\n"
           "    exec systemctl --user restart tarnovit-logger\n"
           "fi\n"
           "exec " + sh_word(logger) + args + " </dev/null >>" + sh_word(absolute(o.log, cwd) + ".out") + " 2>&1\n";
}

std::string install_start_script(const std::string& dir, const std::string& logger, const Options& options,
                                 std::string& error)
{
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) {
        error = std::string("текущий каталог: ") + std::strerror(errno);
        return {};
    }
    const std::string cwd = buf;
    const std::string target = absolute(dir, cwd) + "/" + start_script_name;
    const std::string temp = target + ".tmp";
    // Without a pid file of its own the logger it starts gets one beside the script, so that a
    // restart by the watchdog can find and replace the logger that still runs.
    Options with_pidfile = options;
    if (with_pidfile.pidfile.empty())
        with_pidfile.pidfile = absolute(dir, cwd) + "/tarnovit-logger.pid";
    const std::string text = start_script_text(logger, with_pidfile, cwd);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) {
        error = "\"" + temp + "\": " + std::strerror(errno);
        return {};
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                         && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    const int write_errno = errno;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
        error = "\"" + target + "\": " + std::strerror(written ? errno : write_errno);
        ::unlink(temp.c_str());
        return {};
    }
    return target;
}

} // namespace tarnovit::logger
