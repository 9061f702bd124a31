#pragma once
// --list-sensors: what each kind of source offers now, as lines to paste into the config file.

#include "tools/logger/LoggerConf.h"

#include <string>
#include <vector>

namespace tarnovit::logger {

// The kernel 1-Wire devices, the IIO channels, the sensors of every owserver the config names
// or `owservers` ("HOST[:PORT]") adds, and the config's Modbus sources, each as
// "source = ...   # value" under a comment line naming where it was found. A source that
// cannot be asked says so on its comment line.
std::string list_sources(const LoggerConfig& config, const std::vector<std::string>& owservers);

} // namespace tarnovit::logger
