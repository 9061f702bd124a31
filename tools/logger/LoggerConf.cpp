#include "tools/logger/LoggerConf.h"

#include "settings/TarnovitConf.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace tarnovit::logger {
namespace {

std::optional<double> to_number(std::string_view text)
{
    double value = 0;
    const auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '+' || rc != std::errc{} || end != text.data() + text.size()
        || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> to_integer(std::string_view text, int low, int high)
{
    int value = 0;
    const auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || rc != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

const std::set<std::string, std::less<>> source_keys = {
    "source", "offset", "scale", "timeout", "on_failure", "unit", "register", "function", "type",
    "word_order", "register_scale", "baud", "parity", "data_bits", "stop_bits"};

class Reader {
public:
    Reader(const settings::TarnovitConf& conf, std::vector<std::string>& errors) : conf_(conf), errors_(errors) {}

    void fault(const std::string& key, const std::string& why) { errors_.push_back(key + ": " + why); }

    std::optional<std::string> text(const std::string& key) const { return conf_.get(key); }

    // A number within [low, high] or the fallback; a bad value is a fault.
    double number(const std::string& key, double fallback, double low, double high)
    {
        const std::optional<std::string> raw = conf_.get(key);
        if (!raw)
            return fallback;
        const std::optional<double> value = to_number(*raw);
        if (!value || *value < low || *value > high) {
            fault(key, "\"" + *raw + "\" - ожидается число от " + trimmed(low) + " до " + trimmed(high));
            return fallback;
        }
        return *value;
    }

    int integer(const std::string& key, int fallback, int low, int high)
    {
        const std::optional<std::string> raw = conf_.get(key);
        if (!raw)
            return fallback;
        const std::optional<int> value = to_integer(*raw, low, high);
        if (!value) {
            fault(key, "\"" + *raw + "\" - ожидается целое от " + std::to_string(low) + " до " + std::to_string(high));
            return fallback;
        }
        return *value;
    }

    // One of `choices`, as its index; the fallback index when absent or bad.
    std::size_t choice(const std::string& key, std::initializer_list<std::string_view> choices, std::size_t fallback)
    {
        const std::optional<std::string> raw = conf_.get(key);
        if (!raw)
            return fallback;
        std::size_t index = 0;
        std::string names;
        for (std::string_view c : choices) {
            if (*raw == c)
                return index;
            names += (index++ ? ", " : "") + std::string(c);
        }
        fault(key, "\"" + *raw + "\" - ожидается одно из: " + names);
        return fallback;
    }

private:
    static std::string trimmed(double value)
    {
        std::string s = std::to_string(value);
        while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
            const bool dot = s.back() == '.';
            s.pop_back();
            if (dot)
                break;
        }
        return s;
    }

    const settings::TarnovitConf& conf_;
    std::vector<std::string>& errors_;
};

std::optional<SourceSpec> read_source(Reader& r, const std::string& section, double default_timeout,
                                      bool& present)
{
    const std::optional<std::string> line = r.text(section + ".source");
    present = line.has_value();
    if (!line) {
        r.fault(section, "нет ключа source");
        return std::nullopt;
    }
    SourceSpec spec;
    std::string error;
    if (!parse_source(*line, spec, error)) {
        r.fault(section + ".source", error);
        return std::nullopt;
    }
    spec.offset = r.number(section + ".offset", 0.0, -1000.0, 1000.0);
    spec.scale = r.number(section + ".scale", 1.0, -1000.0, 1000.0);
    spec.timeout = std::chrono::milliseconds(
        std::llround(r.number(section + ".timeout", default_timeout, 0.01, 60.0) * 1000.0));
    // A failed read leaves the field empty. Repeating the last value would put a reading in the
    // log that no sensor gave at that time.
    r.choice(section + ".on_failure", {"empty"}, 0);

    const bool modbus = spec.kind == SourceKind::modbus_tcp || spec.kind == SourceKind::modbus_rtu;
    const bool rtu = spec.kind == SourceKind::modbus_rtu;
    for (const std::string key : {"unit", "register", "function", "type", "word_order", "register_scale"})
        if (!modbus && r.text(section + "." + key))
            r.fault(section + "." + key, "только для источников Modbus");
    for (const std::string key : {"baud", "parity", "data_bits", "stop_bits"})
        if (!rtu && r.text(section + "." + key))
            r.fault(section + "." + key, "только для modbus-rtu");
    if (modbus) {
        ModbusSettings& m = spec.modbus;
        m.unit = r.integer(section + ".unit", 1, rtu ? 1 : 0, rtu ? 247 : 255);
        if (!r.text(section + ".register"))
            r.fault(section, "нет ключа register");
        m.address = r.integer(section + ".register", 0, 0, 65535);
        m.function = static_cast<ModbusFunction>(r.choice(section + ".function", {"input", "holding"}, 0));
        m.type = static_cast<ModbusType>(
            r.choice(section + ".type", {"int16", "uint16", "int32", "uint32", "float32"}, 0));
        if (m.address + register_count(m.type) > 65536)
            r.fault(section + ".register", "значение выходит за последний регистр");
        m.word_order = static_cast<WordOrder>(r.choice(section + ".word_order", {"big", "little"}, 0));
        m.register_scale = r.number(section + ".register_scale", 1.0, -1e6, 1e6);
        m.baud = r.integer(section + ".baud", 9600, 50, 4000000);
        m.parity = "NEO"[r.choice(section + ".parity", {"N", "E", "O"}, 0)];
        m.data_bits = r.integer(section + ".data_bits", 8, 5, 8);
        m.stop_bits = r.integer(section + ".stop_bits", 1, 1, 2);
    }
    return spec;
}

std::string section_of(const std::string& key)
{
    const auto dot = key.rfind('.');
    return dot == std::string::npos ? std::string() : key.substr(0, dot);
}

} // namespace

bool is_sectioned_config(std::string_view text)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty() && line.front() == '[')
            return true;
    }
    return false;
}

LoggerConfig parse_logger_config(std::string_view text, std::vector<std::string>& errors)
{
    LoggerConfig config;
    std::vector<settings::ConfError> syntax;
    const settings::TarnovitConf conf = settings::TarnovitConf::parse(text, syntax);
    for (const settings::ConfError& e : syntax)
        errors.push_back("строка " + std::to_string(e.line) + ": " + e.text);

    Reader r(conf, errors);
    std::set<std::string> sections;
    for (const auto& [key, value] : conf.values()) {
        const std::string section = section_of(key);
        const std::string name = key.substr(section.empty() ? 0 : section.size() + 1);
        bool known = false;
        if (section == "logger")
            known = name == "devices" || name == "iio" || name == "timeout";
        else if (section == "pressure" || (section.rfind("column.", 0) == 0 && section.size() == 8
                                           && section[7] >= '1' && section[7] < char('1' + column_count)))
            known = source_keys.count(name) != 0;
        if (!known)
            errors.push_back(key + ": неизвестный ключ");
        else if (section != "logger")
            sections.insert(section);
    }

    if (const auto devices = conf.get("logger.devices")) {
        if (devices->empty())
            r.fault("logger.devices", "пустой путь");
        else
            config.directories.w1 = *devices;
        config.devices_set = true;
    }
    if (const auto iio = conf.get("logger.iio")) {
        if (iio->empty())
            r.fault("logger.iio", "пустой путь");
        else
            config.directories.iio = *iio;
    }
    const double default_timeout = r.number("logger.timeout", 1.0, 0.01, 60.0);

    std::map<std::string, ModbusSettings> serial_lines;
    const auto check_serial = [&](const std::string& section, const SourceSpec& spec) {
        if (spec.kind != SourceKind::modbus_rtu)
            return;
        const auto [it, fresh] = serial_lines.emplace(spec.text, spec.modbus);
        const ModbusSettings& a = it->second;
        const ModbusSettings& b = spec.modbus;
        if (!fresh && (a.baud != b.baud || a.parity != b.parity || a.data_bits != b.data_bits
                       || a.stop_bits != b.stop_bits))
            r.fault(section, "у " + spec.text + " уже другие baud, parity, data_bits или stop_bits");
    };
    for (const std::string& section : sections) {
        bool present = false;
        std::optional<SourceSpec> spec = read_source(r, section, default_timeout, present);
        if (spec)
            check_serial(section, *spec);
        if (section == "pressure")
            config.pressure = std::move(spec);
        else
            config.columns[static_cast<std::size_t>(section[7] - '1')] = std::move(spec);
    }
    return config;
}

} // namespace tarnovit::logger
