#pragma once
// The kernel's user-space parallel-port device (/dev/parportN, module ppdev).

#include "port/OutputLock.h"
#include "port/PortDriver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnovit::port {

struct PpdevConfig {
    // A fixed device such as "/dev/parport1"; empty: the port whose base address is the address
    // of the write, found under proc_root.
    std::string device;
    std::string proc_root = "/proc/sys/dev/parport";
    std::string dev_root = "/dev";
    // Stands in for ioctl(2) so that tests can play a port on a machine that has none; empty: the
    // system's ioctl.
    std::function<int(int fd, unsigned long request, void* arg)> ioctl;
};

// Opens and claims the port at the first write and keeps it claimed across writes, so that no
// other program's output can slip between two of ours. A failed write drops the device; the next
// write searches and opens again, so a port that comes back is used again.
class PpdevDriver final : public PortDriver {
public:
    explicit PpdevDriver(PpdevConfig config = {});
    ~PpdevDriver() override;
    PpdevDriver(const PpdevDriver&) = delete;
    PpdevDriver& operator=(const PpdevDriver&) = delete;

    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override { return error_; }
    std::string name() const override;
    // PPWDATA on the device already claimed.
    bool write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept override;

    // The /dev/parportN whose base address under proc_root is `address`; nullopt with `error` set
    // when there is none.
    static std::optional<std::string> find_device(const std::string& proc_root,
                                                  const std::string& dev_root,
                                                  std::uint16_t address, std::string& error);

private:
    bool open_device(std::uint16_t address);
    void close_device();
    int call(unsigned long request, void* arg);

    PpdevConfig config_;
    std::atomic<int> fd_ = -1; // atomic: read by write_from_signal
    std::string device_;          // path of the open device
    OutputLock lock_;  // this controller's hold on the output
    std::uint16_t open_address_ = 0; // address the open device was searched for
    std::string error_;
};

} // namespace tarnovit::port
