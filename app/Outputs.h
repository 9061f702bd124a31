#pragma once
// The two output slots of the port writer, filled from the command line or tarnovit.conf, each
// watched so that its failures reach the operator: told on stderr once per change, and given as
// the details of the driver message.

#include "app/OwnConfig.h"
#include "port/LastWrite.h"
#include "port/PortDriver.h"
#include "port/WatchedDriver.h"

#include <memory>
#include <string>

namespace tarnovit::app {

struct OutputSlots {
    // What the controller writes through; each slot holds its watched driver.
    std::unique_ptr<port::LastWriteSlot> first, second;
    port::WatchedDriver* watched1 = nullptr;
    port::WatchedDriver* watched2 = nullptr;
    // The driver message's details: why each slot failed and what to do next.
    std::string details() const { return port::driver_details(*watched1, *watched2); }
};

// Each slot's driver comes from `factory` (the output drivers' make_port_driver). A spec the
// command line gave that names no driver is a usage error: false with `error` set. One from
// tarnovit.conf is told on stderr and fills the slot with a driver that always fails with that
// reason, so the operator sees it in the driver message and the program still starts.
bool make_output_slots(const Options& opt, const OwnConfig& own, port::DriverFactory factory, OutputSlots& slots,
                       std::string& error);

} // namespace tarnovit::app
