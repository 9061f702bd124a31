#include "tools/logger/Sensors.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace tarnovit::logger {
namespace {

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Reading parse_integer(std::string_view text)
{
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view line_at(std::string_view text, std::size_t index)
{
    for (std::size_t i = 0; i < index; ++i) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return {};
        text.remove_prefix(end + 1);
    }
    return text.substr(0, text.find('\n'));
}

enum class ReadStatus { ok, missing, failed };

// sysfs attributes are small; 4 KiB holds any of them whole.
ReadStatus read_small_file(const std::filesystem::path& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    char buffer[4096];
    text.clear();
    ReadStatus status = ReadStatus::ok;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            status = ReadStatus::failed;
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > sizeof buffer) {
            status = ReadStatus::failed;
            break;
        }
    }
    ::close(fd);
    return status;
}

} // namespace

Reading parse_temperature_file(std::string_view text)
{
    return parse_integer(trim(text));
}

Reading parse_w1_slave(std::string_view text)
{
    const std::string_view check = trim(line_at(text, 0));
    constexpr std::string_view passed = " YES";
    if (check.size() < passed.size() || check.substr(check.size() - passed.size()) != passed)
        return std::nullopt;
    const std::string_view before = trim(check.substr(0, check.size() - passed.size()));
    const auto crc = before.rfind(' ');
    if (before.substr(crc == std::string_view::npos ? 0 : crc + 1).substr(0, 4) != "crc=")
        return std::nullopt;

    const std::string_view data = trim(line_at(text, 1));
    const auto marker = data.rfind("t=");
    if (marker == std::string_view::npos || (marker > 0 && data[marker - 1] != ' '))
        return std::nullopt;
    return parse_integer(data.substr(marker + 2));
}

Reading read_sensor(const std::filesystem::path& devices, const std::string& id)
{
    if (!is_valid_sensor_id(id))
        return std::nullopt;
    const std::filesystem::path device = devices / id;
    std::string text;
    switch (read_small_file(device / "temperature", text)) {
    case ReadStatus::ok:
        return parse_temperature_file(text);
    case ReadStatus::failed:
        return std::nullopt;
    case ReadStatus::missing:
        break;
    }
    if (read_small_file(device / "w1_slave", text) != ReadStatus::ok)
        return std::nullopt;
    return parse_w1_slave(text);
}

std::vector<std::string> list_sensors(const std::filesystem::path& devices)
{
    std::vector<std::string> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it(devices, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.rfind("28-", 0) == 0)
            ids.push_back(std::move(name));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

void extend_sensor_map(SensorMap& map, const std::vector<std::string>& found)
{
    auto free_column = std::find(map.begin(), map.end(), std::string{});
    for (const std::string& id : found) {
        if (free_column == map.end())
            return;
        if (std::find(map.begin(), map.end(), id) != map.end())
            continue;
        *free_column = id;
        free_column = std::find(free_column, map.end(), std::string{});
    }
}

bool is_valid_sensor_id(std::string_view id)
{
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos
           && id.find('\0') == std::string_view::npos;
}

} // namespace tarnovit::logger
