#pragma once
// Where a log column (or the pressure field) takes its value from: a kernel 1-Wire device, a
// sensor behind owserver, a Modbus register, an IIO channel, or a fixed value. Each is named by
// a source line of the logger's config file:
//
//   w1:28-000000000001                     kernel 1-Wire directory (/sys/bus/w1/devices)
//   owserver://127.0.0.1:4304/28.AABBCCDDEEFF   its "temperature"; a longer path is read as given
//   modbus-tcp://192.168.1.20:502          with the keys unit, register, function, type, ...
//   modbus-rtu:/dev/ttyUSB0                with baud, parity, data_bits, stop_bits as well
//   iio:iio:device0/temp                   in_temp_input, or in_temp_raw with _scale and _offset
//   fixed:1013.25

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::logger {

enum class SourceKind { w1, owserver, modbus_tcp, modbus_rtu, iio, fixed };

enum class ModbusFunction { input, holding };
enum class ModbusType { int16, uint16, int32, uint32, float32 };
// Which register of a 32-bit value holds its high word: big = the first (the Modbus habit),
// little = the second.
enum class WordOrder { big, little };

struct ModbusSettings {
    int unit = 1;
    int address = 0;  // register number, 0-based as on the wire
    ModbusFunction function = ModbusFunction::input;
    ModbusType type = ModbusType::int16;
    WordOrder word_order = WordOrder::big;
    double register_scale = 1.0;  // degrees (or hPa) per count
    // RTU only.
    int baud = 9600;
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
};

struct SourceSpec {
    SourceKind kind = SourceKind::w1;
    std::string text;  // the source line as written, for messages
    // w1: the device id; owserver: the path read ("/28.AABBCCDDEEFF/temperature"); iio: the
    // device directory's name; modbus-rtu: the serial device.
    std::string name;
    std::string host;  // owserver, modbus-tcp
    int port = 0;
    std::string channel;  // iio: "temp", "temp0", "pressure"
    double fixed_value = 0;
    ModbusSettings modbus;
    // Calibration: what is logged is raw * scale + offset.
    double scale = 1.0;
    double offset = 0.0;
    std::chrono::milliseconds timeout{1000};
};

// Parses the source line into `spec` (kind, name, host, port, channel, fixed value); the other
// members keep their values. False with `error` set when the line names no source.
bool parse_source(std::string_view text, SourceSpec& spec, std::string& error);

// What the readers need besides the spec: the kernel directories (tests point them at a tree
// of their own).
struct SourceDirectories {
    std::string w1 = "/sys/bus/w1/devices";
    std::string iio = "/sys/bus/iio/devices";
};

// The value a source gives before calibration, in degrees Celsius for a column, in hPa for the
// pressure (an IIO pressure channel, in kPa, is converted). Empty with `error` set when the
// read failed.
class Source {
public:
    virtual ~Source() = default;
    virtual std::optional<double> read(std::string& error) = 0;
};

// Modbus sources on one device or server share one connection; an owserver source keeps its
// connection between reads.
class SourceSet {
public:
    explicit SourceSet(SourceDirectories directories);
    ~SourceSet();
    SourceSet(const SourceSet&) = delete;
    SourceSet& operator=(const SourceSet&) = delete;

    // A reader for `spec`, valid as long as this set.
    Source& add(const SourceSpec& spec);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The calibrated value of `spec`'s reading; empty stays empty, and so does a result that is no
// finite number.
std::optional<double> calibrate(const SourceSpec& spec, std::optional<double> raw);

// IIO: the value of channel `channel` of the device directory `device`: in_<channel>_input as
// it stands, else (in_<channel>_raw + in_<channel>_offset) * in_<channel>_scale (offset 0 and
// scale 1 when absent). In the kernel's units: millidegrees for temp, kPa for pressure.
std::optional<double> read_iio_channel(const std::string& device, const std::string& channel,
                                       std::string& error);

// The channels of an IIO device directory that give a value: "temp", "temp0", "pressure", ...
std::vector<std::string> list_iio_channels(const std::string& device);

// Modbus: the value of `registers` (1 or 2 of them, as `type` needs) as the type and word order
// read it, times the register scale. Empty for a float that is not finite.
std::optional<double> decode_registers(const ModbusSettings& settings, const unsigned short* registers);
int register_count(ModbusType type);

} // namespace tarnovit::logger
