#pragma once
// A driver slot as the operator sees it: every write goes to the slot's driver, and the outcome
// is kept, so that the driver message can say why the slot failed, and each change of it (a new
// reason, working again) is told once, not at every write of every tick.

#include "port/PortDriver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnovit::port {

class WatchedDriver final : public PortDriver {
public:
    // `tell` receives one line per change, such as "первый драйвер (ftdi): <reason>".
    using Tell = std::function<void(const std::string& line)>;

    WatchedDriver(int slot, std::unique_ptr<PortDriver> driver, Tell tell = {});

    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override { return driver_->last_error(); }
    std::string name() const override { return driver_->name(); }
    bool write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept override {
        return driver_->write_from_signal(address, byte);
    }

    // nullopt before the first write; else whether the last write reached the output.
    std::optional<bool> last_ok() const { return last_ok_; }
    // "первый драйвер (ftdi)"
    std::string title() const;
    // The slot's state in a sentence, for the driver message's details.
    std::string state() const;

private:
    int slot_;
    std::unique_ptr<PortDriver> driver_;
    Tell tell_;
    std::optional<bool> last_ok_;
    std::string told_;  // the last reason told; empty after a working write
};

// "первый драйвер (ftdi)", "Второй драйвер (none)": how the operator's texts name a slot.
std::string slot_title(int slot, const std::string& driver_name, bool capital = false);

// The detailed text of a driver message: what each slot holds and why it failed, then what to do.
std::string driver_details(const WatchedDriver& first, const WatchedDriver& second);

} // namespace tarnovit::port
