#pragma once
// What `tarnovit --list-ports` shows: every output this machine offers, the driver spec that
// selects it, and why a found one cannot be used.

#include "port/drivers/FtdiDriver.h"
#include "port/drivers/GpioDriver.h"
#include "port/drivers/HidRelayDriver.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnovit::port {

struct FoundOutput {
    std::string what;     // "Параллельный порт /dev/parport0, адрес 888 (0x378)"
    std::string spec;     // "ppdev"; empty when no spec can select it
    std::string problem;  // why it cannot be used; empty when it looks usable
    std::string note;     // more to know, such as the lines already in use
};

struct OutputList {
    std::vector<FoundOutput> found;
    std::vector<std::string> failed_searches;  // a kind of output that could not be searched for
};

// Where to look; tests give fixture trees and doubles, empty members mean the machine's own.
struct OutputSearch {
    std::string proc_root = "/proc/sys/dev/parport";
    std::string dev_root = "/dev";
    FtdiBus* ftdi = nullptr;
    HidBus* hid = nullptr;
    std::function<std::unique_ptr<GpioChip>()> gpio;
};

// Looks without changing any output: nothing is claimed, no board is opened for writing.
OutputList find_outputs(const OutputSearch& where = {});
std::string format_outputs(const OutputList& list);

} // namespace tarnovit::port
