/*
 * Speaks HTTP over one blocking TCP socket, with the caller writing the request bytes and judging
 * the raw answer. Whatever arrives gathers in one public buffer that the reading calls share: the
 * general wait appends to it until a condition holds, and taking a response cuts that response off
 * its front. Several responses on one connection can thus be taken in turn, and the free functions
 * pick the status or body out of each.
 */
#pragma once
// A blocking HTTP client for the server tests: one connection, raw bytes in and out.

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnovit::web::test {

class Client {
public:
    // `from`: the local address to connect from (another loopback address such as 127.0.0.2).
    Client(const std::string& host, int port, const std::string& from = "") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // A socket made beforehand, connected now.
    Client(int fd, const std::string& host, int port) : fd_(fd) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    // The destructor closes the descriptor, even one handed in by the caller, so a copy would
    // close it twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            // The kernel may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a
            // write to a closed peer into an error return instead of a SIGPIPE that would end the
            // test program.
            const ssize_t w = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (w <= 0) return false;
            off += static_cast<std::size_t>(w);
        }
        return true;
    }
    // Reads until `pred(received)` holds, the peer closes or `timeout_ms` passes.
    template <typename Pred> bool read_until(Pred pred, int timeout_ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred(received)) {
            // The time left is worked out anew each round, so a peer that trickles bytes cannot
            // stretch the timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                // Set before the last call of the predicate, because wait_closed() waits on this
                // very flag.
                closed = true;
                return pred(received);
            }
            received.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // True when the peer has closed the connection within `timeout_ms`.
    bool wait_closed(int timeout_ms = 5000) {
        read_until([this](const std::string&) { return closed; }, timeout_ms);
        return closed;
    }
    // One whole response to a request without a body (Content-Length or close).
    std::string response(int timeout_ms = 5000) {
        read_until([this](const std::string& r) { return whole(r); }, timeout_ms);
        // After a timeout or an early close this is whatever part has come; bytes beyond the
        // response stay for the next call.
        std::string one = received.substr(0, whole_size(received));
        received.erase(0, one.size());
        return one;
    }

    std::string received;
    bool closed = false;

private:
    static std::size_t whole_size(const std::string& r) {
        const std::size_t head = r.find("\r\n\r\n");
        if (head == std::string::npos) return r.size();
        const std::size_t cl = r.find("Content-Length: ");
        if (cl == std::string::npos || cl > head) return r.size();
        // With the blank line at 40 and "Content-Length: 5" the size is 40 + 4 + 5 = 49.
        return head + 4 + std::stoul(r.substr(cl + 16));
    }
    static bool whole(const std::string& r) {
        const std::size_t head = r.find("\r\n\r\n");
        // Without a Content-Length before the blank line this stays false, so response() reads on
        // until the peer closes or time runs out.
        return head != std::string::npos && r.size() >= whole_size(r) && r.find("Content-Length: ") < head;
    }

    int fd_ = -1;
    bool connected_ = false;
};

inline int status_of(const std::string& response) {
    // In "HTTP/1.1 200 OK" the code stands at offsets 9 to 11; an answer too short to hold it
    // gives 0.
    return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

inline std::string body_of(const std::string& response) {
    const std::size_t head = response.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : response.substr(head + 4);
}

} // namespace tarnovit::web::test
