#pragma once
// The port writer: builds the byte from the eight image pins and writes it to address 888
// through the first driver, then the second, with the driver state in Form1.Tag.

#include <cstdint>
#include <string>

namespace tarnovit {
class Controller;
struct ControllerState;
}

namespace tarnovit::port {

constexpr std::uint16_t kPortAddress = 888;

// Bit i = pin(i). The pins hold only "0" or "1"; anything else counts as 0.
std::uint8_t port_byte(const ControllerState& s);

void LPT_set(Controller& c);

// The eight pins of a byte as the pin view shows them, pin(0) first: "01000100".
std::string pins_text(std::uint8_t byte);

} // namespace tarnovit::port
