#pragma once
// The controller's side of the plant: the byte on the virtual port and what its pins switch.

#include "tools/column-sim/ColumnModel.h"

#include <cstdint>
#include <string>

namespace tarnovit::column_sim {

enum class PortReadStatus {
    ok,
    missing,    // no file yet: the controller has written nothing
    short_file, // fewer bytes than the header
    malformed,  // header present but not "last NNN\n" with NNN in 0..255
    failed,     // the file exists but cannot be read; `error` says why
};

struct PortRead {
    PortReadStatus status = PortReadStatus::missing;
    std::uint8_t byte = 0;  // meaningful when status is ok
    std::string error;
};

// Reads the header "last NNN\n" at the start of the virtual port file.
PortRead read_port_header(const std::string& path);

// Parses the 9 header bytes; false unless they are exactly "last NNN\n" with NNN <= 255.
bool parse_port_header(const char* data, std::size_t size, std::uint8_t& byte);

// Pin index 0..7 of each line; -1 = not connected.
struct PinMap {
    int valve_open = 0;
    int valve_close = 1;
    int stop = 2;       // high = heater off
    int lift_up = 3;
    int lift_down = 4;
    int coil = 5;
    int pulse = 6;      // working signal, only logged
};

// Actuator states for the byte on the port. water_lost is not a port line and stays false.
Inputs inputs_from_port(std::uint8_t byte, const PinMap& pins);

bool pin_high(std::uint8_t byte, int pin);

} // namespace tarnovit::column_sim
