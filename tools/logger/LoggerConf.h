#pragma once
// tarnovit-logger.conf: which source feeds each log column and the pressure field, in the INI
// form of tarnovit.conf.
//
//   [logger]
//   devices = /sys/bus/w1/devices     # kernel 1-Wire directory (default as shown)
//   iio = /sys/bus/iio/devices        # IIO devices directory (default as shown)
//   timeout = 1                       # seconds a source may take to answer (default 1)
//
//   [column.1] ... [column.5], [pressure]
//   source = owserver://127.0.0.1:4304/28.AABBCCDDEEFF
//   offset = -0.3                     # calibration: raw * scale + offset (defaults 0 and 1)
//   scale = 1.0
//   timeout = 2                       # this source's own
//   on_failure = empty                # what a failed read writes
//   # Modbus: unit, register, function (input|holding), type (int16|uint16|int32|uint32|float32),
//   # word_order (big|little), register_scale; RTU also baud, parity (N|E|O), data_bits, stop_bits.
//
// The older form, one kernel 1-Wire sensor id a line (line k for column k), is told apart by
// having no section header.

#include "tools/logger/LogLine.h"
#include "tools/logger/Sources.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::logger {

struct LoggerConfig {
    SourceDirectories directories;
    std::array<std::optional<SourceSpec>, column_count> columns;
    std::optional<SourceSpec> pressure;
    bool devices_set = false;  // [logger] devices given
};

// Whether `text` is in the sectioned form (a line that opens with '[').
bool is_sectioned_config(std::string_view text);

// Reads the sectioned form. Every fault is one operator text in `errors` (with its line number
// where the file has one); the config is usable only when `errors` stays empty.
LoggerConfig parse_logger_config(std::string_view text, std::vector<std::string>& errors);

} // namespace tarnovit::logger
