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

// Builds a driver from its name on the command line or in tarnovit.conf; nullptr with `error`
// set for a name it does not know. The output drivers' library gives make_port_driver
// (port/drivers/DriverFactory.h); a program that drives no hardware gives none.
using DriverFactory = std::unique_ptr<PortDriver> (*)(const std::string& spec, std::string& error);

} // namespace tarnovit::port
