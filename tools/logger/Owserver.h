#pragma once
// A client of owserver's network protocol: every message is six 32-bit big-endian words
// (version, payload length, type or return value, flags, size, offset) followed by the payload.
// A request carries a NUL-terminated path; a reply whose payload length is -1 is the server's
// keep-alive while it works and is followed by more.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::logger::owserver {

inline constexpr int default_port = 4304;

enum class MessageType : std::int32_t { read = 2, dirall = 7 };

std::string encode_request(MessageType type, std::string_view path);

// Gives exactly `size` bytes into `into`, or false (end of stream, timeout, error).
using ByteSource = std::function<bool(char* into, std::size_t size)>;

struct Reply {
    bool ok = false;
    std::int32_t ret = 0;  // the server's return value: < 0 an error
    std::string data;      // the first `size` bytes of the payload
    std::string error;     // when not ok
};

// Reads one reply, skipping keep-alives. A payload above `max_payload` bytes, a negative
// length other than -1 or a size beyond the payload are refused without reading them.
Reply read_reply(const ByteSource& in, std::size_t max_payload = 65536);

// A temperature or pressure as owserver writes it: blanks, then a decimal number.
std::optional<double> parse_value(std::string_view text);

// "/28.AABBCCDDEEFF/,/bus.0/,..." -> the device entries (family.serial, no slashes), in order.
std::vector<std::string> parse_directory(std::string_view text);

class Client {
public:
    Client(std::string host, int port, std::chrono::milliseconds timeout);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // One request on a connection of its own (owserver closes it after the reply unless asked
    // to keep it); false with `error` set on any failure.
    bool request(MessageType type, const std::string& path, std::string& data, std::string& error);

private:
    std::string host_;
    int port_;
    std::chrono::milliseconds timeout_;
};

} // namespace tarnovit::logger::owserver
