#include "port/drivers/VirtualPortFile.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace tarnovit::port {

namespace {

// One unsigned decimal field of a record, followed by `sep`; advances `p`.
template <typename T>
bool field(const char*& p, const char* end, char sep, T& out)
{
    auto [q, ec] = std::from_chars(p, end, out);
    if (ec != std::errc{} || q == p || q == end || *q != sep || *p == '-' || *p == '+')
        return false;
    p = q + 1;
    return true;
}

} // namespace

std::string virtual_port_header(std::uint8_t byte)
{
    std::string h = "last 000\n";
    h[5] = static_cast<char>('0' + byte / 100);
    h[6] = static_cast<char>('0' + byte / 10 % 10);
    h[7] = static_cast<char>('0' + byte % 10);
    return h;
}

std::optional<std::uint8_t> parse_virtual_port_header(std::string_view text)
{
    if (text.size() < virtual_port_header_size || text.substr(0, 5) != "last " || text[8] != '\n')
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 5; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<std::uint8_t> read_last_byte(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buf[virtual_port_header_size];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof buf))
        return std::nullopt;
    return parse_virtual_port_header(std::string_view(buf, sizeof buf));
}

std::vector<PortRecord> read_records(const std::string& path)
{
    std::vector<PortRecord> records;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!parse_virtual_port_header(text))
        return records;
    std::size_t pos = virtual_port_header_size;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            break; // a record still being written
        const char* p = text.data() + pos;
        const char* end = text.data() + eol + 1;
        PortRecord r;
        unsigned address = 0;
        unsigned byte = 0;
        if (field(p, end, ' ', r.us) && field(p, end, ' ', address) && field(p, end, '\n', byte)
            && p == end && address <= 0xFFFF && byte <= 0xFF) {
            r.address = static_cast<std::uint16_t>(address);
            r.byte = static_cast<std::uint8_t>(byte);
            records.push_back(r);
        }
        pos = eol + 1;
    }
    return records;
}

} // namespace tarnovit::port
