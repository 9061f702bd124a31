#pragma once
// Direct port I/O: the data register written through /dev/port, or with ioperm and outb on x86
// where /dev/port cannot be opened. Needs root or CAP_SYS_RAWIO; a kernel locked down under Secure
// Boot refuses both even to root.

#include "port/OutputLock.h"
#include "port/PortDriver.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tarnovit::port {

struct DirectIoConfig {
    std::string device = "/dev/port";
    // Try ioperm and outb when the device cannot be opened (x86 only). Tests turn it off: on a
    // privileged test machine it would really write the port.
    bool port_io_fallback = true;
};

class DirectIoDriver final : public PortDriver {
public:
    explicit DirectIoDriver(DirectIoConfig config = {});
    ~DirectIoDriver() override;
    DirectIoDriver(const DirectIoDriver&) = delete;
    DirectIoDriver& operator=(const DirectIoDriver&) = delete;

    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override { return error_; }
    std::string name() const override { return "direct"; }
    // pwrite on /dev/port already open, or outb where ioperm was granted before.
    bool write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept override;

private:
    bool write_port_io(std::uint16_t address, std::uint8_t byte, const std::string& open_error);

    DirectIoConfig config_;
    // Atomic: read by write_from_signal.
    std::atomic<int> fd_ = -1;
    std::atomic<int> port_io_address_ = -1; // the address ioperm granted, -1: none
    OutputLock lock_;  // this controller's hold on the output
    std::string error_;
};

} // namespace tarnovit::port
