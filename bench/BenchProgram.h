#pragma once
// What the start-up and window benchmarks share: a working directory with a settings file and
// a journal of a given length made by the journal's own formatter, a tarnovit process started
// in it, and the CPU time of a process and of its main thread.

#include "journal/Record.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline std::int64_t mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Runs a program to its end; true when it exited 0.
inline bool run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A settings file for a tick every `interval` seconds, the log at LOG, no watchdog.
inline bool write_settings(const std::string& tool, const std::filesystem::path& dir, const std::string& log,
                           int interval) {
    const std::string i = std::to_string(interval);
    return run({tool, (dir / "zuduzad.log").string(), "LogPath(1)=" + log, "Interval=" + i, "Inter=" + i, "Ch_log=0",
                "ps(2)=True", "pf(3)=True", "ss(4)=True"});
}

// `hours` of a 1 s tick ending now as the journal writes them, daily files by local date, with
// the valve opening and closing every few minutes. Returns the records written and their bytes.
inline std::pair<std::size_t, std::size_t> make_journal(const std::filesystem::path& dir, double hours) {
    std::filesystem::create_directories(dir);
    const std::int64_t now_ms = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    const auto n = static_cast<std::int64_t>(hours * 3600);
    std::size_t records = 0, bytes = 0;
    std::string date, buf;
    std::FILE* f = nullptr;
    auto flush = [&] {
        if (f && !buf.empty()) std::fwrite(buf.data(), 1, buf.size(), f);
        bytes += buf.size();
        buf.clear();
    };
    tarnovit::journal::Record r;
    r.thresholds = {"88", "78.4", "90", "88", "40"};
    r.system = "run";
    char text[32];
    for (std::int64_t i = 0; i < n; ++i) {
        r.wall_ms = now_ms - (n - i) * 1000;
        const std::time_t secs = static_cast<std::time_t>(r.wall_ms / 1000);
        std::tm local{};
        localtime_r(&secs, &local);
        r.utc_offset_s = static_cast<int>(local.tm_gmtoff);
        r.mono_ms = i * 1000;
        const std::string d = tarnovit::journal::local_date(r);
        if (d != date) {
            flush();
            if (f) std::fclose(f);
            date = d;
            f = std::fopen((dir / (d + ".csv")).c_str(), "w");
            buf = tarnovit::journal::header_line();
        }
        r.event = false;
        r.rule.clear();
        r.reason.clear();
        for (int k = 0; k < 4; ++k) {
            std::snprintf(text, sizeof text, "%.1f", 60 + 20 * k + 3 * std::sin(static_cast<double>(i) / (300 + 50 * k)));
            r.readings[k] = text;
        }
        const bool open = (i / 240) % 2 == 0;
        if ((open ? "open" : "closed") != r.valve) {
            r.valve = open ? "open" : "closed";
            r.event = true;
            r.rule = open ? "valve_open" : "valve_close";
            r.reason = open ? "насадка 77.9 < 78.4: клапан открыт" : "насадка 78.6 > 78.4: клапан закрыт";
            buf += tarnovit::journal::format_line(r);
            ++records;
            r.event = false;
            r.rule.clear();
            r.reason.clear();
        }
        buf += tarnovit::journal::format_line(r);
        ++records;
        if (buf.size() > (1 << 20)) flush();
    }
    flush();
    if (f) std::fclose(f);
    return {records, bytes};
}

// tarnovit in DIR on the virtual port DIR/port, offscreen; stderr to DIR/tarnovit.out.
inline pid_t start_tarnovit(const std::string& bin, const std::filesystem::path& dir, std::vector<std::string> extra) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!std::freopen((dir / "tarnovit.out").c_str(), "a", stderr)) _exit(126);
        std::vector<std::string> args = {bin, "--workdir", dir.string(), "--port1", "virtual:" + (dir / "port").string(),
                                         "--port2", "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> a;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    return pid;
}

inline int stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Nanoseconds on a CPU of one thread: /proc/PID/task/TID/schedstat.
inline std::int64_t thread_cpu_ns(pid_t pid, pid_t tid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    std::int64_t ns = 0;
    f >> ns;
    return ns;
}
// Of the whole process, threads that ended included: utime + stime of /proc/PID/stat, in clock
// ticks (10 ms): measure over a minute or more.
inline std::int64_t process_cpu_ns(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

} // namespace bench
