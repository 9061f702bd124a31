#include "app/Outputs.h"

#include "port/drivers/NullDriver.h"

#include <cstdio>

namespace tarnovit::app {
namespace {

void to_stderr(const std::string& line) { std::fputs(("tarnovit: " + line + "\n").c_str(), stderr); }

std::unique_ptr<port::PortDriver> slot_driver(const Options& opt, const OwnConfig& own, port::DriverFactory factory,
                                              int slot, std::string& error) {
    const SlotSpec spec = slot_spec(opt, own, slot);
    std::string why;
    std::unique_ptr<port::PortDriver> driver = factory(spec.spec, why);
    if (driver) return driver;
    if (!spec.from_file) {
        error = why;
        return nullptr;
    }
    const std::string reason = std::string(settings::TarnovitConf::kFileName) + ", [ports] port" +
                               std::to_string(slot) + ": " + why;
    to_stderr(reason);
    return std::make_unique<port::NullDriver>(spec.spec, reason);
}

} // namespace

bool make_output_slots(const Options& opt, const OwnConfig& own, port::DriverFactory factory, OutputSlots& slots,
                       std::string& error) {
    std::unique_ptr<port::PortDriver> first = slot_driver(opt, own, factory, 1, error);
    if (!first) return false;
    std::unique_ptr<port::PortDriver> second = slot_driver(opt, own, factory, 2, error);
    if (!second) return false;
    auto watched1 = std::make_unique<port::WatchedDriver>(1, std::move(first));
    auto watched2 = std::make_unique<port::WatchedDriver>(2, std::move(second));
    slots.watched1 = watched1.get();
    slots.watched2 = watched2.get();
    slots.first = std::make_unique<port::LastWriteSlot>(1, std::move(watched1));
    slots.second = std::make_unique<port::LastWriteSlot>(2, std::move(watched2));
    return true;
}

} // namespace tarnovit::app
