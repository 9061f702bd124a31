#include "port/drivers/DriverFactory.h"

#include "port/drivers/DirectIoDriver.h"
#include "port/drivers/FtdiDriver.h"
#include "port/drivers/GpioDriver.h"
#include "port/drivers/HidRelayDriver.h"
#include "port/drivers/NullDriver.h"
#include "port/drivers/PpdevDriver.h"
#include "port/drivers/VirtualPortDriver.h"

#include <optional>
#include <string_view>
#include <utility>

namespace tarnovit::port {

std::unique_ptr<PortDriver> make_port_driver(const std::string& spec, std::string& error)
{
    const std::string_view s = spec;
    const auto argument = [&](std::string_view prefix) -> std::optional<std::string> {
        if (s.size() > prefix.size() && s.substr(0, prefix.size()) == prefix)
            return std::string(s.substr(prefix.size()));
        return std::nullopt;
    };

    if (s == "ppdev")
        return std::make_unique<PpdevDriver>();
    if (auto device = argument("ppdev:")) {
        PpdevConfig config;
        config.device = *device;
        return std::make_unique<PpdevDriver>(std::move(config));
    }
    if (s == "direct")
        return std::make_unique<DirectIoDriver>();
    if (auto file = argument("virtual:"))
        return std::make_unique<VirtualPortDriver>(*file);
    if (s == "none")
        return std::make_unique<NullDriver>();
    if (s == "ftdi")
        return std::make_unique<FtdiDriver>("");
    if (auto serial = argument("ftdi:"))
        return std::make_unique<FtdiDriver>(*serial);
    if (s == "hidrelay")
        return std::make_unique<HidRelayDriver>("");
    if (auto serial = argument("hidrelay:"))
        return std::make_unique<HidRelayDriver>(*serial);
    if (auto lines = argument("gpio:")) {
        GpioSpec gpio;
        if (!parse_gpio_spec(*lines, gpio, error))
            return nullptr;
        return std::make_unique<GpioDriver>(std::move(gpio));
    }

    error = "Неизвестный драйвер порта \"" + spec
            + "\" (ppdev, ppdev:УСТРОЙСТВО, direct, virtual:ФАЙЛ, none, ftdi[:СЕРИЙНЫЙ_НОМЕР], "
              "hidrelay[:СЕРИЙНЫЙ_НОМЕР], gpio:ЧИП:L0,...,L7)";
    return nullptr;
}

} // namespace tarnovit::port
