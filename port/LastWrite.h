#pragma once
// The last write of a process that ends without its orderly stop: a fatal signal,
// std::terminate, a fatal Qt message, exit() called inside a library (the display connection
// lost). The port keeps the last byte it was given, so without this write the column would go on
// with whatever the controller last set: the take-off valve open, the stop line released.
//
// A signal handler can reach only process-wide state, so this state is process-wide: the byte
// the outputs must show (kept up to date after every event), the two driver slots, and a gate
// that shuts the normal writes out once the last write has begun.

#include "core/Services.h"
#include "port/PortDriver.h"

#include <cstdint>
#include <memory>

namespace tarnovit {
class Controller;
}

namespace tarnovit::port {

namespace last_write {

void set_stop_byte(std::uint8_t byte) noexcept;
std::uint8_t stop_byte() noexcept;

// The slots the last write may use (nullptr: none). The drivers must outlive disarm().
void arm(PortDriver* first, PortDriver* second) noexcept;
// The orderly end has left the stop image on the port, or the drivers are about to be
// destroyed: nothing is written from here on.
void disarm() noexcept;
bool armed() noexcept;

// Puts the stop byte on the port, once in the process's life: first through the slot that took
// the last normal write, then through the other. Normal writes are refused from the moment it
// begins; one under way on another thread is waited for (up to 200 ms). Returns whether a driver
// took the byte; later calls return the first call's outcome without writing. Async-signal-safe.
bool write_stop() noexcept;
// Whether a normal write ever reached the port (so that there is something to undo).
bool port_written() noexcept;

} // namespace last_write

// A driver slot as the program holds it: forwards to its driver, notes whether the port took
// the byte (so that the last write goes where the outputs are really driven), and refuses every
// write once the last write has begun.
class LastWriteSlot final : public PortDriver {
public:
    LastWriteSlot(int slot, std::unique_ptr<PortDriver> driver);

    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override;
    std::string name() const override { return driver_->name(); }
    bool write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept override
    {
        return driver_->write_from_signal(address, byte);
    }

private:
    int slot_;
    std::unique_ptr<PortDriver> driver_;
    bool sealed_ = false;
};

// Keeps the stop byte up to date: after every port write and at the end of every event it is
// what final_stop would leave, computed from the image, the roles and the running timers.
class StopByteKeeper : public ControllerObserver {
public:
    void watch(const Controller& c);
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override;
    void on_event_end() override;

private:
    void update();
    const Controller* c_ = nullptr;
};

} // namespace tarnovit::port
