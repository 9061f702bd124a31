#include "tools/logger/LogLine.h"

#include <cstdlib>

namespace tarnovit::logger {

std::string format_column(const Reading& millidegrees)
{
    const std::string blank(column_width, ' ');
    if (!millidegrees)
        return blank;
    const long long value = *millidegrees;
    // Integer division truncates towards zero, so adding half a tenth with the value's sign
    // rounds half away from zero.
    const long long tenths = (value + (value < 0 ? -50 : 50)) / 100;
    const long long magnitude = std::llabs(tenths);
    std::string text = (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "."
                       + std::to_string(magnitude % 10);
    if (text.size() > column_width)
        return blank;
    return std::string(column_width - text.size(), ' ') + text;
}

std::string format_clock(std::time_t when)
{
    std::tm parts{};
    if (::localtime_r(&when, &parts) == nullptr)
        return "00:00:00";
    const auto two_digits = [](int n) {
        return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    };
    return two_digits(parts.tm_hour) + ":" + two_digits(parts.tm_min) + ":"
           + two_digits(parts.tm_sec);
}

std::string format_log_line(std::string_view clock_text, const Readings& readings)
{
    std::string line(clock_text.substr(0, 8));
    line.resize(8, ' ');
    for (const Reading& reading : readings)
        line += ' ' + format_column(reading);
    line += "\r\n";
    return line;
}

} // namespace tarnovit::logger

namespace tarnovit::logger {

std::string format_log_line(std::string_view clock_text, const Readings& readings, const Reading& milli_hpa)
{
    std::string line = format_log_line(clock_text, readings);
    line.resize(line.size() - 2);
    return line + ' ' + format_column(milli_hpa) + "\r\n";
}

} // namespace tarnovit::logger
