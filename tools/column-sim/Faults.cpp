#include "tools/column-sim/Faults.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace tarnovit::column_sim {

FaultState::FaultState(FaultPlan plan) : plan_(std::move(plan)) {}

bool FaultState::water_lost(double t) const {
    return plan_.lose_water_at_s && t >= *plan_.lose_water_at_s;
}

SensorFrame FaultState::apply(double t, const std::array<double, sensor_count>& readings) {
    SensorFrame frame;
    for (const SensorFault& f : plan_.stuck) {
        auto& frozen = frozen_[static_cast<std::size_t>(f.sensor - 1)];
        if (!frozen && t >= f.at_s) {
            frozen = readings[static_cast<std::size_t>(f.sensor - 1)];
            frame.became_stuck.push_back(f.sensor);
        }
    }
    for (const SensorFault& f : plan_.missing) {
        bool& gone = gone_[static_cast<std::size_t>(f.sensor - 1)];
        if (!gone && t >= f.at_s) {
            gone = true;
            frame.became_missing.push_back(f.sensor);
        }
    }
    for (std::size_t i = 0; i < frame.sensors.size(); ++i) {
        frame.sensors[i].present = !gone_[i];
        frame.sensors[i].celsius = frozen_[i] ? *frozen_[i] : readings[i];
    }
    return frame;
}

bool FaultState::logger_kill_due(double t) {
    if (logger_killed_ || !plan_.kill_logger_at_s || t < *plan_.kill_logger_at_s) return false;
    logger_killed_ = true;
    return true;
}

bool parse_pid(std::string_view text, pid_t& pid) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return false;
    // kill() reads 0 and negative ids as process groups and -1 as every process; 1 is init.
    if (value < 2 || value > std::numeric_limits<pid_t>::max()) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

std::string terminate_from_pidfile(const std::string& path, pid_t& pid) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "не удалось открыть файл pid " + path + ": " + std::strerror(errno);
    char buf[64];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    const int read_errno = errno;
    ::close(fd);
    if (n < 0) return "не удалось прочитать файл pid " + path + ": " + std::strerror(read_errno);
    if (!parse_pid(std::string_view(buf, static_cast<std::size_t>(n)), pid)) {
        return "в файле pid " + path + " нет номера процесса";
    }
    if (pid == ::getpid()) return "файл pid " + path + " указывает на сам симулятор";
    if (::kill(pid, SIGTERM) != 0) {
        return "не удалось послать SIGTERM процессу " + std::to_string(pid) + ": " +
               std::strerror(errno);
    }
    return {};
}

} // namespace tarnovit::column_sim
