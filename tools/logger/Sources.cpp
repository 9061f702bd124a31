#include "tools/logger/Sources.h"

#include "tools/logger/Owserver.h"
#include "tools/logger/Sensors.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tarnovit::logger {
namespace {

std::optional<int> parse_port(std::string_view text)
{
    int value = 0;
    const auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || rc != std::errc{} || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

// "host:port", "[v6]:port" or "host" (then `fallback`).
bool split_host_port(std::string_view text, int fallback, std::string& host, int& port)
{
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port_text = rest.empty() ? std::string_view{} : rest.substr(1);
        if (!rest.empty() && port_text.empty())
            return false;
    } else {
        const auto colon = text.find(':');
        host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = text.substr(colon + 1);
            if (port_text.empty())
                return false;
        }
    }
    if (host.empty())
        return false;
    if (port_text.empty()) {
        port = fallback;
        return true;
    }
    const std::optional<int> parsed = parse_port(port_text);
    if (!parsed)
        return false;
    port = *parsed;
    return true;
}

// One entry of a directory: no slash, not "." or "..", nothing but printable ASCII.
bool plain_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c > ' ' && c < 127 && c != '/'; });
}

bool read_text(const std::filesystem::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return false;
    text = buffer.str();
    return true;
}

std::optional<double> parse_number(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos || text[first] == '+')
        return std::nullopt;
    double value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + text.size();
    const auto [stop, rc] = std::from_chars(begin, end, value);
    if (rc != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

class W1Source : public Source {
public:
    W1Source(std::string devices, std::string id) : devices_(std::move(devices)), id_(std::move(id)) {}
    std::optional<double> read(std::string& error) override
    {
        const Reading millidegrees = read_sensor(devices_, id_);
        if (!millidegrees) {
            error = "нет показания датчика " + id_ + " в " + devices_;
            return std::nullopt;
        }
        return static_cast<double>(*millidegrees) / 1000.0;
    }

private:
    std::string devices_;
    std::string id_;
};

class OwserverSource : public Source {
public:
    explicit OwserverSource(const SourceSpec& spec) : client_(spec.host, spec.port, spec.timeout), path_(spec.name) {}
    std::optional<double> read(std::string& error) override
    {
        std::string data;
        if (!client_.request(owserver::MessageType::read, path_, data, error))
            return std::nullopt;
        const std::optional<double> value = owserver::parse_value(data);
        if (!value)
            error = "owserver вернул не число для " + path_;
        return value;
    }

private:
    owserver::Client client_;
    std::string path_;
};

class IioSource : public Source {
public:
    IioSource(const std::string& root, const SourceSpec& spec)
        : device_((std::filesystem::path(root) / spec.name).string()), channel_(spec.channel)
    {
    }
    std::optional<double> read(std::string& error) override
    {
        const std::optional<double> value = read_iio_channel(device_, channel_, error);
        if (!value)
            return std::nullopt;
        // Temperatures come in millidegrees, pressures in kPa; the log wants degrees and hPa.
        if (channel_.rfind("temp", 0) == 0)
            return *value / 1000.0;
        if (channel_.rfind("pressure", 0) == 0)
            return *value * 10.0;
        return value;
    }

private:
    std::string device_;
    std::string channel_;
};

class FixedSource : public Source {
public:
    explicit FixedSource(double value) : value_(value) {}
    std::optional<double> read(std::string&) override { return value_; }

private:
    double value_;
};

// One libmodbus context per server or serial device, shared by the registers read from it.
// A failed exchange closes it; the next read connects again.
class ModbusLink {
public:
    explicit ModbusLink(const SourceSpec& spec) : spec_(spec) {}
    ~ModbusLink()
    {
        if (ctx_ != nullptr) {
            if (connected_)
                modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    std::optional<double> read(const SourceSpec& spec, std::string& error)
    {
        if (!connect(error))
            return std::nullopt;
        const ModbusSettings& m = spec.modbus;
        const auto timeout_ms = spec.timeout.count();
        modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(timeout_ms / 1000),
                                    static_cast<std::uint32_t>(timeout_ms % 1000 * 1000));
        modbus_set_slave(ctx_, m.unit);
        std::uint16_t registers[2] = {0, 0};
        const int count = register_count(m.type);
        const int rc = m.function == ModbusFunction::input
                           ? modbus_read_input_registers(ctx_, m.address, count, registers)
                           : modbus_read_registers(ctx_, m.address, count, registers);
        if (rc != count) {
            error = "Modbus " + spec_.text + ", устройство " + std::to_string(m.unit) + ", регистр "
                    + std::to_string(m.address) + ": " + modbus_strerror(errno);
            // An exception reply leaves the link sound; anything else may have left it out of step.
            if (errno < MODBUS_ENOBASE || errno > MODBUS_ENOBASE + 20) {
                modbus_close(ctx_);
                connected_ = false;
            }
            return std::nullopt;
        }
        const std::optional<double> value = decode_registers(m, registers);
        if (!value)
            error = "Modbus " + spec_.text + ", регистр " + std::to_string(m.address) + ": не число";
        return value;
    }

private:
    bool connect(std::string& error)
    {
        if (connected_)
            return true;
        if (ctx_ == nullptr) {
            if (spec_.kind == SourceKind::modbus_tcp)
                ctx_ = modbus_new_tcp_pi(spec_.host.c_str(), std::to_string(spec_.port).c_str());
            else
                ctx_ = modbus_new_rtu(spec_.name.c_str(), spec_.modbus.baud, spec_.modbus.parity,
                                      spec_.modbus.data_bits, spec_.modbus.stop_bits);
            if (ctx_ == nullptr) {
                error = "Modbus " + spec_.text + ": " + modbus_strerror(errno);
                return false;
            }
        }
        const auto timeout_ms = spec_.timeout.count();
        modbus_set_response_timeout(ctx_, static_cast<std::uint32_t>(timeout_ms / 1000),
                                    static_cast<std::uint32_t>(timeout_ms % 1000 * 1000));
        if (modbus_connect(ctx_) != 0) {
            error = "Modbus " + spec_.text + ": нет соединения: " + modbus_strerror(errno);
            return false;
        }
        connected_ = true;
        return true;
    }

    SourceSpec spec_;
    modbus_t* ctx_ = nullptr;
    bool connected_ = false;
};

class ModbusSource : public Source {
public:
    ModbusSource(ModbusLink& link, SourceSpec spec) : link_(link), spec_(std::move(spec)) {}
    std::optional<double> read(std::string& error) override { return link_.read(spec_, error); }

private:
    ModbusLink& link_;
    SourceSpec spec_;
};

} // namespace

bool parse_source(std::string_view text, SourceSpec& spec, std::string& error)
{
    spec.text = std::string(text);
    const auto fail = [&](const std::string& why) {
        error = "источник \"" + spec.text + "\": " + why;
        return false;
    };
    const auto prefixed = [&](std::string_view prefix) {
        if (text.rfind(prefix, 0) != 0)
            return false;
        text.remove_prefix(prefix.size());
        return true;
    };
    if (prefixed("w1:")) {
        if (!is_valid_sensor_id(text) || !plain_name(text))
            return fail("ожидается имя устройства 1-Wire, например w1:28-000000000001");
        spec.kind = SourceKind::w1;
        spec.name = std::string(text);
        return true;
    }
    if (prefixed("owserver://")) {
        const auto slash = text.find('/');
        if (slash == std::string_view::npos)
            return fail("нет пути датчика: owserver://HOST:PORT/28.AABBCCDDEEFF");
        if (!split_host_port(text.substr(0, slash), owserver::default_port, spec.host, spec.port))
            return fail("неверный адрес owserver");
        std::string_view path = text.substr(slash + 1);
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        if (path.empty())
            return fail("нет пути датчика");
        // Each part of the path is a plain name, so the path stays within the server's tree.
        for (std::string_view rest = path;;) {
            const auto next = rest.find('/');
            if (!plain_name(rest.substr(0, next)))
                return fail("недопустимый путь датчика");
            if (next == std::string_view::npos)
                break;
            rest.remove_prefix(next + 1);
        }
        spec.kind = SourceKind::owserver;
        spec.name = "/" + std::string(path);
        if (path.find('/') == std::string_view::npos)
            spec.name += "/temperature";
        return true;
    }
    if (prefixed("modbus-tcp://")) {
        while (!text.empty() && text.back() == '/')
            text.remove_suffix(1);
        if (text.find('/') != std::string_view::npos || !split_host_port(text, 502, spec.host, spec.port))
            return fail("ожидается modbus-tcp://HOST:PORT");
        spec.kind = SourceKind::modbus_tcp;
        return true;
    }
    if (prefixed("modbus-rtu:")) {
        if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos)
            return fail("ожидается modbus-rtu:/dev/ttyUSB0");
        spec.kind = SourceKind::modbus_rtu;
        spec.name = std::string(text);
        return true;
    }
    if (prefixed("iio:")) {
        const auto slash = text.rfind('/');
        if (slash == std::string_view::npos)
            return fail("ожидается iio:УСТРОЙСТВО/КАНАЛ, например iio:iio:device0/temp");
        const std::string_view device = text.substr(0, slash);
        const std::string_view channel = text.substr(slash + 1);
        const bool channel_ok = !channel.empty() && std::all_of(channel.begin(), channel.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
        if (!plain_name(device) || !channel_ok)
            return fail("недопустимое имя устройства или канала IIO");
        spec.kind = SourceKind::iio;
        spec.name = std::string(device);
        spec.channel = std::string(channel);
        return true;
    }
    if (prefixed("fixed:")) {
        const std::optional<double> value = parse_number(std::string(text));
        if (!value)
            return fail("ожидается число, например fixed:1013.25");
        spec.kind = SourceKind::fixed;
        spec.fixed_value = *value;
        return true;
    }
    return fail("неизвестный вид; известны w1:, owserver://, modbus-tcp://, modbus-rtu:, iio:, fixed:");
}

std::optional<double> calibrate(const SourceSpec& spec, std::optional<double> raw)
{
    if (!raw)
        return std::nullopt;
    const double value = *raw * spec.scale + spec.offset;
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> read_iio_channel(const std::string& device, const std::string& channel, std::string& error)
{
    const std::filesystem::path dir(device);
    const std::string stem = "in_" + channel;
    std::string text;
    if (read_text(dir / (stem + "_input"), text)) {
        const std::optional<double> value = parse_number(text);
        if (!value)
            error = "IIO " + device + ": " + stem + "_input не число";
        return value;
    }
    if (!read_text(dir / (stem + "_raw"), text)) {
        error = "IIO " + device + ": нет " + stem + "_input и " + stem + "_raw";
        return std::nullopt;
    }
    const std::optional<double> raw = parse_number(text);
    if (!raw) {
        error = "IIO " + device + ": " + stem + "_raw не число";
        return std::nullopt;
    }
    double offset = 0;
    double scale = 1;
    for (auto [suffix, target] : {std::pair{"_offset", &offset}, std::pair{"_scale", &scale}}) {
        std::error_code ignored;
        const std::filesystem::path path = dir / (stem + suffix);
        if (!std::filesystem::exists(path, ignored))
            continue;
        const std::optional<double> value = read_text(path, text) ? parse_number(text) : std::nullopt;
        if (!value) {
            error = "IIO " + device + ": " + stem + suffix + " не число";
            return std::nullopt;
        }
        *target = *value;
    }
    const double value = (*raw + offset) * scale;
    if (!std::isfinite(value)) {
        error = "IIO " + device + ": значение вне чисел";
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> list_iio_channels(const std::string& device)
{
    std::vector<std::string> channels;
    std::error_code error;
    for (std::filesystem::directory_iterator it(device, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        for (const std::string suffix : {"_input", "_raw"}) {
            if (name.size() > 3 + suffix.size() && name.rfind("in_", 0) == 0
                && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                std::string channel = name.substr(3, name.size() - 3 - suffix.size());
                if (std::find(channels.begin(), channels.end(), channel) == channels.end())
                    channels.push_back(std::move(channel));
            }
        }
    }
    std::sort(channels.begin(), channels.end());
    return channels;
}

int register_count(ModbusType type)
{
    return type == ModbusType::int16 || type == ModbusType::uint16 ? 1 : 2;
}

std::optional<double> decode_registers(const ModbusSettings& settings, const unsigned short* registers)
{
    // The second register only for the 32-bit types: a 16-bit value was read alone.
    const auto both = [&]() -> std::uint32_t {
        const std::uint32_t high = settings.word_order == WordOrder::big ? registers[0] : registers[1];
        const std::uint32_t low = settings.word_order == WordOrder::big ? registers[1] : registers[0];
        return high << 16 | low;
    };
    double value = 0;
    switch (settings.type) {
    case ModbusType::int16:
        value = static_cast<std::int16_t>(registers[0]);
        break;
    case ModbusType::uint16:
        value = registers[0];
        break;
    case ModbusType::int32:
        value = static_cast<std::int32_t>(both());
        break;
    case ModbusType::uint32:
        value = both();
        break;
    case ModbusType::float32: {
        float f = 0;
        const std::uint32_t bits = both();
        std::memcpy(&f, &bits, sizeof f);
        value = f;
        break;
    }
    }
    value *= settings.register_scale;
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

struct SourceSet::Impl {
    SourceDirectories directories;
    std::vector<std::unique_ptr<Source>> sources;
    std::map<std::string, std::unique_ptr<ModbusLink>> links;
};

SourceSet::SourceSet(SourceDirectories directories) : impl_(std::make_unique<Impl>())
{
    impl_->directories = std::move(directories);
}

SourceSet::~SourceSet() = default;

Source& SourceSet::add(const SourceSpec& spec)
{
    std::unique_ptr<Source> source;
    switch (spec.kind) {
    case SourceKind::w1:
        source = std::make_unique<W1Source>(impl_->directories.w1, spec.name);
        break;
    case SourceKind::owserver:
        source = std::make_unique<OwserverSource>(spec);
        break;
    case SourceKind::iio:
        source = std::make_unique<IioSource>(impl_->directories.iio, spec);
        break;
    case SourceKind::fixed:
        source = std::make_unique<FixedSource>(spec.fixed_value);
        break;
    case SourceKind::modbus_tcp:
    case SourceKind::modbus_rtu: {
        std::unique_ptr<ModbusLink>& link = impl_->links[spec.text];
        if (!link)
            link = std::make_unique<ModbusLink>(spec);
        source = std::make_unique<ModbusSource>(*link, spec);
        break;
    }
    }
    impl_->sources.push_back(std::move(source));
    return *impl_->sources.back();
}

} // namespace tarnovit::logger
