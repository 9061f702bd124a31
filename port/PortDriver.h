#pragma once
// One way of putting a byte on the parallel port's data register.

#include <cstdint>
#include <memory>
#include <string>

namespace tarnovit::port {

class PortDriver {
public:
    virtual ~PortDriver() = default;

    // Writes one byte to the I/O address. Returns false on any failure (device missing, no
    // permission, claim or write refused); last_error() then says why, for the operator.
    virtual bool write(std::uint16_t address, std::uint8_t byte) = 0;

    // Reason of the last failed write, Russian, naming the device and the system's reason.
    virtual std::string last_error() const = 0;

    // Short name for logs and traces: "ppdev", "direct", "virtual:/path".
    virtual std::string name() const = 0;
};

// Builds a driver from its command-line name: "ppdev", "ppdev:/dev/parport1", "direct",
// "virtual:FILE", "none" (always fails). Unknown names give nullptr and set `error`.
std::unique_ptr<PortDriver> make_port_driver(const std::string& spec, std::string& error);

} // namespace tarnovit::port
