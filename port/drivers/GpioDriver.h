#pragma once
// Eight lines of a GPIO chip through libgpiod: requested once as outputs with consumer
// "tarnovit" and set in one bulk call; bit i goes to line Li. A line given as "-" is left alone.

#include "port/OutputLock.h"
#include "port/PortDriver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::port {

// "gpio:CHIP:L0,L1,L2,L3,L4,L5,L6,L7": CHIP a name (gpiochip0), a path (/dev/gpiochip0), a number
// or a label; each L a line offset, a line name, or "-" (empty here).
struct GpioSpec {
    std::string chip;
    std::array<std::string, 8> lines;
};
// The part after "gpio:". false with an operator text in `error` for a malformed spec.
bool parse_gpio_spec(std::string_view text, GpioSpec& spec, std::string& error);

// The library calls the driver makes; tests put a kernel-free double in its place.
class GpioChip {
public:
    virtual ~GpioChip() = default;
    virtual bool open(const std::string& chip, std::string& error) = 0;
    virtual std::string chip_name() const = 0;   // "gpiochip0"
    virtual std::string label() const = 0;
    virtual unsigned num_lines() const = 0;
    virtual std::optional<unsigned> find_line(const std::string& name) = 0;
    // Who holds a line, empty when it is free.
    virtual std::string consumer(unsigned offset) = 0;
    virtual bool request_output(const std::vector<unsigned>& offsets, const std::vector<int>& values,
                                std::string& error) = 0;
    virtual bool set_values(const std::vector<int>& values, std::string& error) = 0;
    // The descriptor of the line request, for the last write of a dying process (one ioctl on
    // it); -1 when there is none or it cannot be known.
    virtual int request_fd() const { return -1; }
    // Releases the lines, then the chip.
    virtual void close() = 0;
};

std::unique_ptr<GpioChip> make_libgpiod_chip();

class GpioDriver final : public PortDriver {
public:
    static constexpr const char* kConsumer = "tarnovit";

    explicit GpioDriver(GpioSpec spec, std::unique_ptr<GpioChip> chip = make_libgpiod_chip());
    ~GpioDriver() override;
    GpioDriver(const GpioDriver&) = delete;
    GpioDriver& operator=(const GpioDriver&) = delete;

    // The lines are requested at the first write with the byte's levels as their first values;
    // a failed write releases them and closes the chip, so the next write requests them again.
    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override { return error_; }
    std::string name() const override;
    // One GPIOHANDLE_SET_LINE_VALUES ioctl on the request the driver holds.
    bool write_from_signal(std::uint16_t address, std::uint8_t byte) noexcept override;

private:
    bool open_lines(std::uint8_t byte);
    std::vector<int> values(std::uint8_t byte) const;
    bool fail(const std::string& why);

    GpioSpec spec_;
    std::unique_ptr<GpioChip> chip_;
    bool open_ = false;
    std::vector<int> bits_;  // bit of the byte for each requested line, in request order
    OutputLock lock_;  // this controller's hold on the output
    std::string error_;
    // What write_from_signal reads: set after a request, cleared before the lines are released.
    std::atomic<int> signal_fd_{-1};
    std::array<std::uint8_t, 8> signal_bits_{};
    std::atomic<unsigned> signal_lines_{0};
};

} // namespace tarnovit::port
