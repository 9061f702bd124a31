#include "port/WatchedDriver.h"

#include <utility>

namespace tarnovit::port {
namespace {

std::string slot_word(int slot, bool capital) {
    if (slot == 1) return capital ? "Первый" : "первый";
    return capital ? "Второй" : "второй";
}

} // namespace

WatchedDriver::WatchedDriver(int slot, std::unique_ptr<PortDriver> driver, Tell tell)
    : slot_(slot), driver_(std::move(driver)), tell_(std::move(tell)) {}

std::string slot_title(int slot, const std::string& driver_name, bool capital) {
    return slot_word(slot, capital) + " драйвер (" + driver_name + ")";
}

std::string WatchedDriver::title() const { return slot_title(slot_, driver_->name()); }

bool WatchedDriver::write(std::uint16_t address, std::uint8_t byte) {
    bool ok = false;
    try {
        ok = driver_->write(address, byte);
    } catch (...) {
        ok = false;
    }
    const bool was_failing = last_ok_ == false;
    last_ok_ = ok;
    if (ok) {
        if (was_failing && tell_) tell_(title() + " снова работает");
        told_.clear();
    } else if (const std::string reason = driver_->last_error(); !was_failing || reason != told_) {
        told_ = reason;
        if (tell_) tell_(title() + ": " + reason);
    }
    return ok;
}

std::string WatchedDriver::state() const {
    const std::string head = slot_title(slot_, driver_->name(), true);
    if (!last_ok_) return head + ": ещё не вызывался";
    if (*last_ok_) return head + ": работает";
    return head + ": " + driver_->last_error();
}

std::string driver_details(const WatchedDriver& first, const WatchedDriver& second) {
    return first.state() + "\n" + second.state() +
           "\n\nЧто делать: выходы этой машины и ДРАЙВЕР для каждого покажет команда\n"
           "  tarnovit --list-ports\n"
           "Выход выбирают параметры --port1 / --port2 или port1 / port2 в разделе [ports] файла "
           "tarnovit.conf в рабочем каталоге (подключение и права: docs/wiring.md).";
}

} // namespace tarnovit::port
