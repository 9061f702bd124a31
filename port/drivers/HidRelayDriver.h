#pragma once
// The common USB HID relay boards (USB 16c0:05df, product "USBRelay1".."USBRelay8") through
// hidraw: every relay is set from its bit (bit i = relay i+1) with the board's feature report,
// then the state is read back to confirm the write.

#include "port/OutputLock.h"
#include "port/PortDriver.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::port {

struct HidRelayDevice {
    std::string path;     // hidraw device
    std::string product;  // product string, "USBRelay8"
    int relays = 0;       // from the product string; 0: not a relay board
};

// The board's 8 bytes of feature report data, without the report number.
using HidReport = std::array<std::uint8_t, 8>;

// What a board's state report says: its serial (five characters) and the relay bits.
struct HidRelayState {
    std::string serial;
    std::uint8_t relays = 0;
};
HidRelayState decode_relay_report(const HidReport& report);
// Relay count of a product string "USBRelayN", N 1..8; nullopt for other devices, which share
// the USB id (it is the free id of a USB firmware library).
std::optional<int> relay_count(std::string_view product);

// The library calls the driver makes, so that its logic runs in tests without a board.
class HidBus {
public:
    virtual ~HidBus() = default;
    // Every HID device with the relay boards' USB id. false with `error` when they cannot be listed.
    virtual bool enumerate(std::vector<HidRelayDevice>& devices, std::string& error) = 0;
    virtual bool open(const std::string& path, std::string& error) = 0;
    virtual bool get_report(HidReport& report, std::string& error) = 0;
    virtual bool send_report(const HidReport& report, std::string& error) = 0;
    virtual void close() = 0;
};

std::unique_ptr<HidBus> make_hidapi_bus();

// A relay board found, with its serial read from the board (opens each device in turn).
struct HidRelayBoard {
    HidRelayDevice device;
    std::string serial;
    std::string problem;  // why it cannot be used (could not be opened or read)
};
std::vector<HidRelayBoard> find_relay_boards(HidBus& bus, std::string& error);

class HidRelayDriver final : public PortDriver {
public:
    // `serial` empty: the only board there is.
    explicit HidRelayDriver(std::string serial, std::unique_ptr<HidBus> bus = make_hidapi_bus());
    ~HidRelayDriver() override;
    HidRelayDriver(const HidRelayDriver&) = delete;
    HidRelayDriver& operator=(const HidRelayDriver&) = delete;

    // The board is found and opened at the first write and kept open; a failed write closes it,
    // so the next write searches again. A bit set for a relay the board lacks fails the write
    // after the relays it has are set: that output does not exist.
    bool write(std::uint16_t address, std::uint8_t byte) override;
    std::string last_error() const override { return error_; }
    std::string name() const override { return serial_.empty() ? "hidrelay" : "hidrelay:" + serial_; }

private:
    bool open_board();
    bool fail(const std::string& why);

    std::string serial_;
    std::unique_ptr<HidBus> bus_;
    bool open_ = false;
    int relays_ = 0;
    std::string board_;
    OutputLock lock_;  // this controller's hold on the output
    std::string error_;
};

} // namespace tarnovit::port
