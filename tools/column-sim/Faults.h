#pragma once
// Fault knobs: what goes wrong in the plant and when, in simulated seconds.

#include "tools/column-sim/SensorDirectory.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarnovit::column_sim {

struct SensorFault {
    int sensor = 1;   // 1..5
    double at_s = 0.0;
};

struct FaultPlan {
    std::optional<double> lose_water_at_s;
    std::vector<SensorFault> stuck;
    std::vector<SensorFault> missing;
    std::optional<double> kill_logger_at_s;
    std::string logger_pidfile;
};

struct SensorOutput {
    bool present = true;
    double celsius = 0.0;
};

struct SensorFrame {
    std::array<SensorOutput, sensor_count> sensors;
    std::vector<int> became_stuck;    // sensors that froze at this time
    std::vector<int> became_missing;  // sensors that dropped off at this time
};

class FaultState {
public:
    explicit FaultState(FaultPlan plan);

    bool water_lost(double t) const;

    // What the five sensors show at time t when the plant reads `readings`: a stuck sensor keeps
    // the value it had when it froze, a missing one is gone. Call with non-decreasing t.
    SensorFrame apply(double t, const std::array<double, sensor_count>& readings);

    // True once, at the first call at or after the logger kill time.
    bool logger_kill_due(double t);

    const FaultPlan& plan() const { return plan_; }

private:
    FaultPlan plan_;
    std::array<std::optional<double>, sensor_count> frozen_;
    std::array<bool, sensor_count> gone_{};
    bool logger_killed_ = false;
};

// Accepts a decimal process id with surrounding blanks; refuses 0, 1 and anything that would
// address a process group or every process.
bool parse_pid(std::string_view text, pid_t& pid);

// Sends SIGTERM to the process whose id the file holds. Empty on success, else the reason.
std::string terminate_from_pidfile(const std::string& path, pid_t& pid);

} // namespace tarnovit::column_sim
