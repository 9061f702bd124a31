#pragma once
// The factory of the output drivers' library.

#include "port/PortDriver.h"

#include <memory>
#include <string>

namespace tarnovit::port {

// Builds a driver from its command-line name: "ppdev", "ppdev:/dev/parport1", "direct",
// "virtual:FILE", "none" (always fails), "ftdi[:SERIAL]", "hidrelay[:SERIAL]",
// "gpio:CHIP:L0,...,L7". Unknown or malformed names give nullptr and set `error`.
std::unique_ptr<PortDriver> make_port_driver(const std::string& spec, std::string& error);

} // namespace tarnovit::port
