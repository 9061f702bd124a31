// tarnovit-logger.conf in either form: any bytes give a config or operator texts, never a crash,
// and every source the sectioned form accepts is one its line parses back to.
#include "tools/logger/LoggerConf.h"
#include "tools/logger/Options.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::logger;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!is_sectioned_config(text)) {
        SensorMap map;
        std::string error;
        parse_sensor_config(text, map, error);
        return 0;
    }
    std::vector<std::string> errors;
    const LoggerConfig config = parse_logger_config(text, errors);
    if (!errors.empty()) return 0;
    for (const auto& column : config.columns) {
        if (!column) continue;
        SourceSpec again;
        std::string error;
        if (!parse_source(column->text, again, error) || again.kind != column->kind || again.name != column->name ||
            again.host != column->host || again.port != column->port)
            std::abort();
        if (column->kind == SourceKind::modbus_tcp || column->kind == SourceKind::modbus_rtu)
            if (column->modbus.address + register_count(column->modbus.type) > 65536) std::abort();
    }
    return 0;
}
