#include "app/Outputs.h"

#include "port/drivers/NullDriver.h"

#include <cstdio>

namespace tarnovit::app {

std::unique_ptr<port::PortDriver> make_slot_driver(const Options& opt, const OwnConfig& own, int slot,
                                                   std::string& error) {
    const SlotSpec spec = slot_spec(opt, own, slot);
    std::string why;
    std::unique_ptr<port::PortDriver> driver = port::make_port_driver(spec.spec, why);
    if (driver) return driver;
    if (!spec.from_file) {
        error = why;
        return nullptr;
    }
    const std::string reason = std::string(settings::TarnovitConf::kFileName) + ", [ports] port" +
                               std::to_string(slot) + ": " + why;
    std::fputs(("tarnovit: " + reason + "\n").c_str(), stderr);
    return std::make_unique<port::NullDriver>(spec.spec, reason);
}

} // namespace tarnovit::app
