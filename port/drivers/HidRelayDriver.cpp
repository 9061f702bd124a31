#include "port/drivers/HidRelayDriver.h"

#include "port/drivers/BoardChoice.h"

#include <utility>

namespace tarnovit::port {
namespace {

constexpr std::uint8_t kRelayOn = 0xFF;
constexpr std::uint8_t kRelayOff = 0xFD;

std::string bits(std::uint8_t value, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (value >> i) & 1 ? '1' : '0';
    return out;
}

} // namespace

HidRelayState decode_relay_report(const HidReport& report) {
    HidRelayState st;
    for (int i = 0; i < 5 && report[i] != 0; ++i) {
        const char c = static_cast<char>(report[i]);
        // A board's serial is printable ASCII; anything else is shown as '?'.
        st.serial += (report[i] >= 0x20 && report[i] < 0x7F) ? c : '?';
    }
    st.relays = report[7];
    return st;
}

std::optional<int> relay_count(std::string_view product) {
    constexpr std::string_view prefix = "USBRelay";
    if (product.size() != prefix.size() + 1 || product.substr(0, prefix.size()) != prefix) return std::nullopt;
    const char n = product.back();
    if (n < '1' || n > '8') return std::nullopt;
    return n - '0';
}

std::vector<HidRelayBoard> find_relay_boards(HidBus& bus, std::string& error) {
    std::vector<HidRelayDevice> devices;
    std::vector<HidRelayBoard> boards;
    if (!bus.enumerate(devices, error)) return boards;
    for (const HidRelayDevice& d : devices) {
        if (d.relays < 1) continue;
        HidRelayBoard b{d, "", ""};
        std::string why;
        HidReport report{};
        if (!bus.open(d.path, why) || !bus.get_report(report, why))
            b.problem = why;
        else
            b.serial = decode_relay_report(report).serial;
        bus.close();
        boards.push_back(std::move(b));
    }
    return boards;
}

HidRelayDriver::HidRelayDriver(std::string serial, std::unique_ptr<HidBus> bus)
    : serial_(std::move(serial)), bus_(std::move(bus)) {}

HidRelayDriver::~HidRelayDriver() {
    // The relays keep their state when the device is closed: the last byte stays on them.
    if (open_) bus_->close();
}

bool HidRelayDriver::open_board() {
    std::string why;
    const std::vector<HidRelayBoard> boards = find_relay_boards(*bus_, why);
    if (!why.empty()) {
        error_ = "Платы реле HID: поиск не удался: " + why;
        return false;
    }
    std::vector<std::string> serials;
    for (const HidRelayBoard& b : boards) serials.push_back(b.serial);
    const detail::BoardChoice choice = detail::choose_board(serials, serial_, "реле USB HID (USB 16c0:05df, USBRelayN)", "hidrelay");
    if (!choice.error.empty()) {
        error_ = choice.error;
        return false;
    }
    const HidRelayBoard& board = boards[choice.index];
    board_ = "Плата реле " + board.device.product + (board.serial.empty() ? "" : " " + board.serial) + " (" +
             board.device.path + ")";
    if (!board.problem.empty()) {
        error_ = board_ + ": " + board.problem;
        return false;
    }
    if (!lock_.take(board_lock_key("hidrelay", board.serial.empty() ? board.device.path : board.serial), why)) {
        error_ = board_ + ": " + why;
        return false;
    }
    if (!bus_->open(board.device.path, why)) {
        lock_.release();
        error_ = board_ + ": " + why;
        return false;
    }
    open_ = true;
    relays_ = board.device.relays;
    return true;
}

bool HidRelayDriver::fail(const std::string& why) {
    error_ = board_ + ": " + why;
    bus_->close();
    lock_.release();
    open_ = false;
    return false;
}

bool HidRelayDriver::write(std::uint16_t, std::uint8_t byte) {
    if (!open_ && !open_board()) return false;
    std::string why;
    for (int relay = 1; relay <= relays_; ++relay) {
        const HidReport command{(byte >> (relay - 1)) & 1 ? kRelayOn : kRelayOff, static_cast<std::uint8_t>(relay)};
        if (!bus_->send_report(command, why)) return fail("реле " + std::to_string(relay) + " не переключается: " + why);
    }
    HidReport report{};
    if (!bus_->get_report(report, why)) return fail("состояние не читается: " + why);
    const std::uint8_t mask = static_cast<std::uint8_t>((1u << relays_) - 1);
    const std::uint8_t state = decode_relay_report(report).relays & mask;
    if (state != (byte & mask))
        return fail("реле не в заданном положении: задано " + bits(byte, relays_) + ", плата сообщает " + bits(state, relays_) +
                    " (реле 1.." + std::to_string(relays_) + ")");
    if (const std::uint8_t missing = byte & static_cast<std::uint8_t>(~mask)) {
        // The relays there are stand as asked; the device stays open.
        std::string pins;
        for (int i = relays_; i < 8; ++i)
            if ((missing >> i) & 1) pins += (pins.empty() ? "" : ", ") + std::to_string(i + 2);
        error_ = board_ + ": на плате " + std::to_string(relays_) + " реле, нет выхода для пина " + pins;
        return false;
    }
    return true;
}

} // namespace tarnovit::port
