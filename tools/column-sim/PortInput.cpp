#include "tools/column-sim/PortInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::column_sim {

namespace {
constexpr std::size_t header_size = 9;
}

bool parse_port_header(const char* data, std::size_t size, std::uint8_t& byte) {
    if (size < header_size || std::memcmp(data, "last ", 5) != 0 || data[8] != '\n') return false;
    int value = 0;
    for (std::size_t i = 5; i < 8; ++i) {
        if (data[i] < '0' || data[i] > '9') return false;
        value = value * 10 + (data[i] - '0');
    }
    if (value > 255) return false;
    byte = static_cast<std::uint8_t>(value);
    return true;
}

PortRead read_port_header(const std::string& path) {
    PortRead r;
    // Non-blocking: a FIFO in the file's place would hold the simulator in open(), deaf to
    // its signals, until some writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            r.status = PortReadStatus::missing;
        } else {
            r.status = PortReadStatus::failed;
            r.error = "не удалось открыть файл порта " + path + ": " + std::strerror(errno);
        }
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = PortReadStatus::failed;
        r.error = "файл порта " + path + " не обычный файл";
        return r;
    }
    char buf[header_size];
    std::size_t got = 0;
    // A regular file gives the whole header in one pread; the loop only covers interruptions.
    while (got < header_size) {
        const ssize_t n = ::pread(fd, buf + got, header_size - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.status = PortReadStatus::failed;
            r.error = "не удалось прочитать файл порта " + path + ": " + std::strerror(errno);
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < header_size) {
        r.status = PortReadStatus::short_file;
        return r;
    }
    r.status = parse_port_header(buf, got, r.byte) ? PortReadStatus::ok : PortReadStatus::malformed;
    return r;
}

bool pin_high(std::uint8_t byte, int pin) {
    return pin >= 0 && pin <= 7 && ((byte >> pin) & 1U) != 0;
}

Inputs inputs_from_port(std::uint8_t byte, const PinMap& pins) {
    Inputs in;
    in.heater_on = !pin_high(byte, pins.stop);
    in.valve_open = pin_high(byte, pins.valve_open) &&
                    (pins.valve_close < 0 || !pin_high(byte, pins.valve_close));
    in.lift_up = pin_high(byte, pins.lift_up);
    in.lift_down = pin_high(byte, pins.lift_down);
    in.coil_cooling = pin_high(byte, pins.coil);
    return in;
}

} // namespace tarnovit::column_sim
