#pragma once
// One JSON line describing the plant at a moment, for tests and scripts.

#include "tools/column-sim/ColumnModel.h"
#include "tools/column-sim/Faults.h"

#include <array>
#include <cstdint>
#include <string>

namespace tarnovit::column_sim {

// Fixed-point text of v with `decimals` digits, point as separator whatever the locale.
std::string format_fixed(double v, int decimals);

// {"t":..,"port":..,"heater":1,...,"sensors":[..]} and a line feed. A missing sensor is null.
std::string state_line(const ColumnModel& model, const Inputs& in, std::uint8_t port_byte,
                       bool pulse, const std::array<SensorOutput, sensor_count>& sensors);

} // namespace tarnovit::column_sim
