#pragma once
// The two output slots of the port writer, filled from the command line or tarnovit.conf.

#include "app/OwnConfig.h"
#include "port/PortDriver.h"

#include <memory>
#include <string>

namespace tarnovit::app {

// The driver of slot 1 or 2. A spec the command line gave that names no driver is a usage
// error: nullptr with `error` set. One from tarnovit.conf is told on stderr and fills the slot
// with a driver that always fails with that reason, so the operator sees it in the driver
// message and the program still starts with the stop image on the other slot.
std::unique_ptr<port::PortDriver> make_slot_driver(const Options& opt, const OwnConfig& own, int slot,
                                                   std::string& error);

} // namespace tarnovit::app
