#include "tools/logger/SensorList.h"

#include "tools/logger/Owserver.h"
#include "tools/logger/Sensors.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace tarnovit::logger {
namespace {

std::string shown(const std::optional<double>& value, const char* unit)
{
    if (!value)
        return "нет показания";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", *value, unit);
    return text;
}

std::string source_line(const std::string& source, const std::string& note)
{
    std::string line = "source = " + source;
    if (line.size() < 48)
        line.resize(48, ' ');
    return line + "  # " + note + "\n";
}

// Families of owserver devices that have a "temperature".
bool has_temperature(const std::string& device)
{
    static const std::set<std::string> families = {"10", "22", "28", "3B", "42"};
    return families.count(device.substr(0, 2)) != 0;
}

void list_w1(const std::string& devices, std::string& out)
{
    out += "# 1-Wire ядра: " + devices + "\n";
    const std::vector<std::string> ids = list_sensors(devices);
    if (ids.empty())
        out += "#   датчиков нет\n";
    for (const std::string& id : ids) {
        const Reading r = read_sensor(devices, id);
        out += source_line("w1:" + id, shown(r ? std::optional<double>(*r / 1000.0) : std::nullopt, "°C"));
    }
}

void list_iio(const std::string& root, std::string& out)
{
    out += "# IIO: " + root + "\n";
    std::vector<std::string> devices;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        devices.push_back(it->path().filename().string());
    std::sort(devices.begin(), devices.end());
    bool any = false;
    for (const std::string& device : devices) {
        std::string name;
        std::getline(std::ifstream(std::filesystem::path(root) / device / "name"), name);
        for (const std::string& channel : list_iio_channels((std::filesystem::path(root) / device).string())) {
            const bool temp = channel.rfind("temp", 0) == 0;
            const bool pressure = channel.rfind("pressure", 0) == 0;
            if (!temp && !pressure)
                continue;
            std::string ignored;
            std::optional<double> value =
                read_iio_channel((std::filesystem::path(root) / device).string(), channel, ignored);
            if (value)
                *value = temp ? *value / 1000.0 : *value * 10.0;
            out += source_line("iio:" + device + "/" + channel,
                               (name.empty() ? "" : name + ": ") + shown(value, temp ? "°C" : "гПа")
                                   + (pressure ? " ([pressure])" : ""));
            any = true;
        }
    }
    if (!any)
        out += "#   каналов температуры и давления нет\n";
}

void list_owserver(const std::string& host, int port, std::chrono::milliseconds timeout, std::string& out)
{
    const std::string address = host + ":" + std::to_string(port);
    owserver::Client client(host, port, timeout);
    std::string data;
    std::string error;
    if (!client.request(owserver::MessageType::dirall, "/", data, error)) {
        out += "# owserver " + address + ": " + error + "\n";
        return;
    }
    out += "# owserver " + address + "\n";
    bool any = false;
    for (const std::string& device : owserver::parse_directory(data)) {
        if (!has_temperature(device))
            continue;
        std::string text;
        const bool ok = client.request(owserver::MessageType::read, "/" + device + "/temperature", text, error);
        out += source_line("owserver://" + address + "/" + device,
                           shown(ok ? owserver::parse_value(text) : std::nullopt, "°C"));
        any = true;
    }
    if (!any)
        out += "#   датчиков температуры нет\n";
}

} // namespace

std::string list_sources(const LoggerConfig& config, const std::vector<std::string>& owservers)
{
    std::string out;
    list_w1(config.directories.w1, out);
    list_iio(config.directories.iio, out);

    // Every owserver once: those of the config's sources, then the ones asked for.
    std::vector<std::pair<std::string, int>> servers;
    std::vector<const SourceSpec*> modbus;
    const auto note = [&](const std::optional<SourceSpec>& spec) {
        if (!spec)
            return;
        if (spec->kind == SourceKind::owserver)
            servers.emplace_back(spec->host, spec->port);
        if (spec->kind == SourceKind::modbus_tcp || spec->kind == SourceKind::modbus_rtu)
            modbus.push_back(&*spec);
    };
    for (const auto& column : config.columns)
        note(column);
    note(config.pressure);
    for (const std::string& address : owservers) {
        SourceSpec spec;
        std::string error;
        if (parse_source("owserver://" + address + "/x", spec, error))
            servers.emplace_back(spec.host, spec.port);
        else
            out += "# owserver " + address + ": неверный адрес\n";
    }
    std::set<std::pair<std::string, int>> seen;
    for (const auto& server : servers)
        if (seen.insert(server).second)
            list_owserver(server.first, server.second, std::chrono::milliseconds(2000), out);

    // Modbus has no way to ask a device what it holds: the config's registers with their values.
    if (!modbus.empty()) {
        out += "# Modbus: регистры файла\n";
        SourceSet set(config.directories);
        for (const SourceSpec* spec : modbus) {
            std::string error;
            const std::optional<double> value = set.add(*spec).read(error);
            out += source_line(spec->text, "устройство " + std::to_string(spec->modbus.unit) + ", регистр "
                                               + std::to_string(spec->modbus.address) + ": "
                                               + (value ? shown(value, "") : error));
        }
    }
    return out;
}

} // namespace tarnovit::logger
