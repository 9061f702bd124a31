/*
 * Carries out one owserver request per TCP connection and takes apart the text that comes back.
 * Client::request fixes a deadline, opens a Connection, sends the bytes of encode_request and
 * hands read_reply a callback that receives from that connection. The reply parser therefore knows
 * nothing of sockets and works on any ByteSource. The socket is non-blocking and each wait goes
 * through wait_for, which measures what is left of the same deadline. parse_value and
 * parse_directory are separate steps on text such as the returned data.
 */
#include "tools/logger/Owserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace tarnovit::logger::owserver {
namespace {

constexpr std::size_t header_size = 24;
// The largest value the server is asked to return; a temperature needs 12.
constexpr std::int32_t wanted_size = 8192;

// Appends the value with its highest byte first: 8192 is 0x2000 and becomes the bytes 00 00 20 00.
// The shifts work on the unsigned form, so a negative value keeps its bit pattern.
void put_word(std::string& out, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    out += static_cast<char>(u >> 24);
    out += static_cast<char>(u >> 16);
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u);
}

// Reverses put_word. Going through unsigned char stops a byte of 0x80 or more from being
// sign-extended over its neighbours; four FF bytes give -1.
std::int32_t word_at(const char* p)
{
    const auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return static_cast<std::int32_t>(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
}

// Monotonic time, so setting the system clock neither shortens nor stretches a deadline. 12 s and
// 345678901 ns give 12345.
long long milliseconds_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, long long deadline, std::string& error)
{
    for (;;) {
        // Worked out anew on each pass, so a poll cut short by a signal waits just for the
        // remainder and not for the full time again.
        const long long left = deadline - milliseconds_now();
        if (left <= 0) {
            error = "нет ответа за отведённое время";
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // Also true when poll reports an error or a hang-up; the send, recv or SO_ERROR query that
        // follows then finds out what happened. A poll that returns 0 goes round once more and
        // ends at the deadline test.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
}

// Owns one socket and closes it when it goes out of scope, so request can return at any point
// without cleaning up.
class Connection {
public:
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Tries the resolved addresses in turn until one connects; all attempts share the one
    // deadline.
    bool open(const std::string& host, int port, long long deadline, std::string& error)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
            error = "адрес \"" + host + "\": " + ::gai_strerror(rc);
            return false;
        }
        // Stands if the list turns out to be empty. Each failed attempt overwrites it, so the
        // final message carries the reason of the last one.
        error = "нет адресов";
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ < 0) {
                error = std::strerror(errno);
                continue;
            }
            // connected_late reads the errno that connect left, so no other call may come between
            // the two.
            if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0 || connected_late(deadline, error))
                break;
            ::close(fd_);
            // Marks the socket as closed, both for the destructor, which would otherwise close
            // that number again, and for the success test after the loop.
            fd_ = -1;
        }
        ::freeaddrinfo(found);
        if (fd_ < 0)
            error = "нет соединения с owserver " + host + ":" + service + ": " + error;
        return fd_ >= 0;
    }

    bool send_all(const std::string& bytes, long long deadline, std::string& error)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            if (!wait_for(fd_, POLLOUT, deadline, error))
                return false;
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
            // SIGPIPE, whose default action ends the process. send may take fewer bytes than
            // offered, hence the loop.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                error = std::strerror(errno);
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Returns true only with all size bytes in place, as ByteSource demands; recv may deliver them
    // in pieces.
    bool receive(char* into, std::size_t size, long long deadline, std::string& error)
    {
        std::size_t got = 0;
        while (got < size) {
            if (!wait_for(fd_, POLLIN, deadline, error))
                return false;
            const ssize_t n = ::recv(fd_, into + got, size - got, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero is the peer's orderly close. Bytes are still owed at this point, so it counts
            // as a failure and not as an end.
            if (n == 0) {
                error = "owserver закрыл соединение";
                return false;
            }
            if (n < 0) {
                error = std::strerror(errno);
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    bool connected_late(long long deadline, std::string& error)
    {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            return false;
        }
        if (!wait_for(fd_, POLLOUT, deadline, error))
            return false;
        // Writable means only that the connection attempt has finished; SO_ERROR tells how. It
        // gives 0 for success, otherwise the error that connect would have returned.
        int code = 0;
        socklen_t length = sizeof code;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &length) != 0 || code != 0) {
            error = std::strerror(code != 0 ? code : errno);
            return false;
        }
        return true;
    }

    int fd_ = -1;
};

} // namespace

// Builds the 24-byte header and the path with its NUL. For the path "/" the length word is 2 and
// the whole message is 26 bytes.
std::string encode_request(MessageType type, std::string_view path)
{
    std::string message;
    put_word(message, 0);
    put_word(message, static_cast<std::int32_t>(path.size() + 1));
    put_word(message, static_cast<std::int32_t>(type));
    // Temperatures in Celsius, pressures in mbar (= hPa), device names as "28.AABBCCDDEEFF":
    // all the zero bits of the format fields.
    put_word(message, 0);
    put_word(message, wanted_size);
    put_word(message, 0);
    message.append(path);
    message += '\0';
    return message;
}

Reply read_reply(const ByteSource& in, std::size_t max_payload)
{
    Reply reply;
    // A server that does nothing but keep alive is cut off by the caller's deadline.
    for (;;) {
        char header[header_size];
        if (!in(header, header_size)) {
            reply.error = "ответ owserver оборван";
            return reply;
        }
        // The words at bytes 4, 8 and 16 are the payload length, the return value and the size;
        // version, flags and offset are not looked at.
        const std::int32_t payload = word_at(header + 4);
        reply.ret = word_at(header + 8);
        const std::int32_t size = word_at(header + 16);
        // A keep-alive has no payload, so the next byte already belongs to another header.
        if (payload == -1)
            continue;
        // Checked before the buffer is allocated, so a bad length cannot ask for a huge block.
        // size <= payload also means the resize below can only shorten: payload 13 with size 12
        // keeps 12 bytes.
        if (payload < 0 || static_cast<std::size_t>(payload) > max_payload || size < 0 || size > payload) {
            reply.error = "недопустимый ответ owserver";
            return reply;
        }
        std::string data(static_cast<std::size_t>(payload), '\0');
        if (payload > 0 && !in(data.data(), data.size())) {
            reply.error = "ответ owserver оборван";
            return reply;
        }
        // Comes after the payload has been read, so an error reply that breaks off early is
        // reported as cut short and not by its code.
        if (reply.ret < 0) {
            reply.error = "owserver ответил ошибкой " + std::to_string(reply.ret);
            return reply;
        }
        data.resize(static_cast<std::size_t>(size));
        reply.data = std::move(data);
        reply.ok = true;
        return reply;
    }
}

// "      23.4375" gives 23.4375. Blanks are removed by hand because from_chars does not skip them,
// and text left after the number, as in "23.5 C", makes the whole value invalid.
std::optional<double> parse_value(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\0'))
        text.remove_suffix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (rc != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::vector<std::string> parse_directory(std::string_view text)
{
    std::vector<std::string> entries;
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view entry = text.substr(0, comma);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        // "/28.AABBCCDDEEFF/" loses its slashes and stays, as its third character is a dot;
        // "/bus.0/" becomes "bus.0", whose third character is 's', and is dropped. A NUL after the
        // last entry is trimmed along with the slashes.
        while (!entry.empty() && entry.front() == '/')
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == '/' || entry.back() == '\0'))
            entry.remove_suffix(1);
        // Devices only: a family code, a dot and the serial ("28.AABBCCDDEEFF").
        if (entry.size() > 3 && entry[2] == '.' && entry.find('/') == std::string_view::npos)
            entries.emplace_back(entry);
    }
    return entries;
}

Client::Client(std::string host, int port, std::chrono::milliseconds timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout)
{
}

Client::~Client() = default;

bool Client::request(MessageType type, const std::string& path, std::string& data, std::string& error)
{
    // One deadline for connecting, sending and receiving together, so a server that sends
    // keep-alives cannot extend it.
    const long long deadline = milliseconds_now() + timeout_.count();
    Connection connection;
    if (!connection.open(host_, port_, deadline, error) ||
        !connection.send_all(encode_request(type, path), deadline, error))
        return false;
    // read_reply learns just that bytes did not come; the cause, such as a timeout or a close, is
    // kept here and joined to its message.
    std::string receive_error;
    const Reply reply = read_reply([&](char* into, std::size_t size) {
        return connection.receive(into, size, deadline, receive_error);
    });
    if (!reply.ok) {
        error = receive_error.empty() ? reply.error : reply.error + ": " + receive_error;
        return false;
    }
    // Written on success alone; after a failure the caller's data is unchanged.
    data = reply.data;
    return true;
}

} // namespace tarnovit::logger::owserver
