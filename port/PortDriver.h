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

    // The last write of a process that is dying (a fatal signal, std::terminate, exit() from a
    // library): the byte goes out through what the driver already holds open, by system calls
    // alone: no allocation, no lock, no open of a device, nothing that sets state a normal write
    // needs. A signal handler calls it, possibly while write() runs on this or another thread.
    // False where the driver holds nothing open or cannot write that way.
    virtual bool write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept
    {
        (void)address;
        (void)byte;
        return false;
    }
};

// Builds a driver from its command-line name: "ppdev", "ppdev:/dev/parport1", "direct",
// "virtual:FILE", "none" (always fails), "ftdi[:SERIAL]", "hidrelay[:SERIAL]",
// "gpio:CHIP:L0,...,L7". Unknown or malformed names give nullptr and set `error`.
std::unique_ptr<PortDriver> make_port_driver(const std::string& spec, std::string& error);

} // namespace tarnovit::port
