#include "tools/column-sim/SensorDirectory.h"

#include "tools/column-sim/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::column_sim {

namespace {

constexpr const char* hex_digits = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t b) {
    out += hex_digits[b >> 4];
    out += hex_digits[b & 0x0f];
}

// Scratchpad of a DS18B20 in 12-bit mode: temperature LSB and MSB, the alarm bytes TH and TL
// at their factory values, the configuration register, then the reserved bytes the sensor
// really returns (byte 6 is 16 minus the fraction nibble), then the CRC.
std::array<std::uint8_t, 9> scratchpad(int raw) {
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(raw));
    std::array<std::uint8_t, 9> s{};
    s[0] = static_cast<std::uint8_t>(bits & 0xff);
    s[1] = static_cast<std::uint8_t>(bits >> 8);
    s[2] = 0x4b;
    s[3] = 0x46;
    s[4] = 0x7f;
    s[5] = 0xff;
    s[6] = static_cast<std::uint8_t>(0x10 - (bits & 0x0f));
    s[7] = 0x10;
    s[8] = dallas_crc8(s.data(), 8);
    return s;
}

std::string scratchpad_text(const std::array<std::uint8_t, 9>& s) {
    std::string out;
    for (std::uint8_t b : s) {
        append_hex(out, b);
        out += ' ';
    }
    return out;
}

std::string unlink_if_present(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return "не удалось удалить " + path + ": " + std::strerror(errno);
    }
    return {};
}

} // namespace

int ds18b20_raw(double celsius) {
    if (std::isnan(celsius)) celsius = 85.0;  // the sensor's power-on value
    const double clamped = std::clamp(celsius, -55.0, 125.0);
    return static_cast<int>(std::lround(clamped * 16.0));
}

int millidegrees_from_raw(int raw) { return raw * 1000 / 16; }

std::uint8_t dallas_crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ b) & 1U) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8c;
            b = static_cast<std::uint8_t>(b >> 1);
        }
    }
    return crc;
}

std::string sensor_dir_name(int k) { return "28-00000000000" + std::to_string(k); }

std::string temperature_file_text(int raw) {
    return std::to_string(millidegrees_from_raw(raw)) + "\n";
}

std::string w1_slave_file_text(int raw) {
    const auto s = scratchpad(raw);
    const std::string bytes = scratchpad_text(s);
    std::string crc;
    append_hex(crc, s[8]);
    return bytes + ": crc=" + crc + " YES\n" + bytes + "t=" +
           std::to_string(millidegrees_from_raw(raw)) + "\n";
}

SensorDirectory::SensorDirectory(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string SensorDirectory::sensor_path(int k) const { return root_ + "/" + sensor_dir_name(k); }

std::string SensorDirectory::prepare() {
    if (::mkdir(root_.c_str(), 0755) == 0) return {};
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (err == EEXIST) return "каталог датчиков " + root_ + " занят файлом, а не каталогом";
    return "не удалось создать каталог датчиков " + root_ + ": " + std::strerror(err);
}

std::string SensorDirectory::publish(int k, double celsius) {
    if (k < 1 || k > sensor_count) return "нет датчика с номером " + std::to_string(k);
    const int raw = ds18b20_raw(celsius);
    auto& last = last_raw_[static_cast<std::size_t>(k - 1)];
    if (last == raw) return {};
    const std::string dir = sensor_path(k);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return "не удалось создать каталог датчика " + dir + ": " + std::strerror(errno);
    }
    if (auto err = write_file_atomically(dir + "/temperature", temperature_file_text(raw));
        !err.empty()) {
        return err;
    }
    if (auto err = write_file_atomically(dir + "/w1_slave", w1_slave_file_text(raw));
        !err.empty()) {
        return err;
    }
    last = raw;
    return {};
}

std::string SensorDirectory::remove(int k) {
    if (k < 1 || k > sensor_count) return "нет датчика с номером " + std::to_string(k);
    last_raw_[static_cast<std::size_t>(k - 1)].reset();
    const std::string dir = sensor_path(k);
    for (const char* name : {"temperature", "w1_slave", ".temperature.tmp", ".w1_slave.tmp"}) {
        if (auto err = unlink_if_present(dir + "/" + name); !err.empty()) return err;
    }
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
        return "не удалось удалить каталог датчика " + dir + ": " + std::strerror(errno);
    }
    return {};
}

} // namespace tarnovit::column_sim
