#pragma once
// DS18B20 sensors as the Linux 1-wire driver shows them: one directory per device under the
// devices directory (/sys/bus/w1/devices), named by family code and serial ("28-0000000001").

#include "tools/logger/LogLine.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::logger {

// The `temperature` file: one integer line in millidegrees. Anything else gives no reading.
Reading parse_temperature_file(std::string_view text);

// The older `w1_slave` file: the first line ends in "crc=XX YES" when the scratchpad passed its
// CRC check ("NO" otherwise), the second ends in "t=23125" (millidegrees).
Reading parse_w1_slave(std::string_view text);

// `temperature` when the device has one, else `w1_slave`. A missing device, an unreadable
// file, a failed CRC or a malformed value all give no reading: the column stays empty rather
// than carry a value the sensor did not report.
Reading read_sensor(const std::filesystem::path& devices, const std::string& id);

// The DS18B20 devices (family 28) in the devices directory, sorted by name; empty when the
// directory cannot be read.
std::vector<std::string> list_sensors(const std::filesystem::path& devices);

// Sensor id per log column; an empty id is an empty column.
using SensorMap = std::array<std::string, column_count>;

// Without a configured map the columns take the devices in sorted order. A column keeps its
// sensor for the whole run: devices found later fill the columns still free, and a device
// that vanishes leaves its column empty instead of shifting its neighbours into it.
void extend_sensor_map(SensorMap& map, const std::vector<std::string>& found);

// A sensor id names one entry of the devices directory, never a path leading out of it.
bool is_valid_sensor_id(std::string_view id);

} // namespace tarnovit::logger
