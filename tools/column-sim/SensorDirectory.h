#pragma once
// Five fake DS18B20 sensors in a directory laid out like the kernel's 1-wire devices directory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnovit::column_sim {

inline constexpr int sensor_count = 5;

// Reading of a DS18B20 at 12-bit resolution: 1/16 degree steps, clamped to the sensor's range
// of -55..125 degrees.
int ds18b20_raw(double celsius);

// Millidegrees as the kernel reports them for a raw reading (integer division, as the driver does).
int millidegrees_from_raw(int raw);

// The 1-wire CRC-8 (polynomial x^8 + x^5 + x^4 + 1) of a scratchpad.
std::uint8_t dallas_crc8(const std::uint8_t* data, std::size_t size);

// "28-00000000000k" for sensor k = 1..5.
std::string sensor_dir_name(int k);

// Contents of `temperature` and `w1_slave` for a raw reading.
std::string temperature_file_text(int raw);
std::string w1_slave_file_text(int raw);

class SensorDirectory {
public:
    explicit SensorDirectory(std::string root);

    // Creates the devices directory if it is missing. Empty on success, else the reason.
    std::string prepare();

    // Writes sensor k's files when its reading has changed since the last write (creating its
    // directory when needed). Empty on success, else the reason.
    std::string publish(int k, double celsius);

    // Removes sensor k's files and directory, as when a sensor drops off the bus. Leaves anything
    // it did not write alone. Empty on success (also when nothing was there), else the reason.
    std::string remove(int k);

    std::string sensor_path(int k) const;

private:
    std::string root_;
    std::array<std::optional<int>, sensor_count> last_raw_;
};

} // namespace tarnovit::column_sim
