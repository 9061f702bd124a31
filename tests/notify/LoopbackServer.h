/*
 * Plays the far end of a push delivery inside the test process, on one background thread. That
 * thread sees a connection through as HTTP or SMTP, or parks it unanswered, and only then accepts
 * the next. Finished requests go into a list under a mutex, and a condition variable wakes a test
 * waiting for a count of them. The test may change mode and status under the same mutex. A stop
 * flag, looked at between 50 ms polls, ends the thread at destruction.
 */
#pragma once
// A server on a loopback port the kernel picks, for the push tests: it records every request and
// answers as told, HTTP with a status, or never (a server that hangs), or as a small SMTP server
// that takes one message.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnovit::test {

struct HttpRequest {
    std::string method, path, headers, body;
};

class LoopbackServer {
public:
    enum class Mode { Http, Hang, Smtp };

    explicit LoopbackServer(Mode mode = Mode::Http, int status = 200) : mode_(mode), status_(status) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left 0 so that bind picks a free one, and getsockname reads it back for
        // port() and url(). Listening starts before the thread does, so a client may connect as
        // soon as the constructor returns.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        // Join comes before the closing: held_ has no lock and belongs to the serving thread until
        // that has ended.
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void set(Mode mode, int status = 200) {
        std::lock_guard lock(mu_);
        mode_ = mode;
        status_ = status;
    }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    // Waits until `n` requests came (or the limit passed).
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    }

private:
    // Adds at least one byte to buf, up to 4096 a call, or returns false at end of stream, on an
    // error or once stop_ is set. The short poll keeps a silent client from blocking the
    // destructor.
    bool read_some(int c, std::string& buf) {
        pollfd p{c, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 50) > 0) {
                char tmp[4096];
                const ssize_t n = ::read(c, tmp, sizeof tmp);
                if (n <= 0) return false;
                buf.append(tmp, static_cast<std::size_t>(n));
                return true;
            }
        }
        return false;
    }
    void say(int c, const std::string& text) { (void)!::write(c, text.data(), text.size()); }
    void record(HttpRequest r) {
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(r));
        cv_.notify_all();
    }

    void http(int c) {
        std::string buf;
        std::size_t end = std::string::npos;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!read_some(c, buf)) return;
        HttpRequest r;
        const std::string head = buf.substr(0, end);
        r.method = head.substr(0, head.find(' '));
        // For "POST /hook HTTP/1.1" the first space is at 4, so p0 is 5; the next is at 10, which
        // gives the 5 characters "/hook".
        const std::size_t p0 = head.find(' ') + 1;
        r.path = head.substr(p0, head.find(' ', p0) - p0);
        r.headers = head.substr(head.find("\r\n") + 2);
        std::size_t length = 0;
        std::string lower;
        for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Header names have no fixed case, hence the lowered copy. 15 is the length of
        // "content-length:", and stoul skips the blank after it. Without the header the body is
        // taken as empty.
        if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::stoul(lower.substr(at + 15));
        while (buf.size() < end + 4 + length)
            if (!read_some(c, buf)) return;
        r.body = buf.substr(end + 4, length);
        Mode mode;
        int status;
        {
            // Mode and status are taken before record() wakes the test, so a set() made after
            // wait_for() returns affects the next request, not this one.
            std::lock_guard lock(mu_);
            mode = mode_;
            status = status_;
        }
        // Recorded before the answer goes out: a client that has its reply finds the request
        // already in requests().
        record(std::move(r));
        if (mode == Mode::Hang) {
            held_.push_back(c);  // never answered, closed when the server ends
            return;
        }
        say(c, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        ::close(c);
    }

    // One entry stands for the whole session: command lines gather in headers, message lines in
    // body, and it is recorded only at QUIT, so a client that leaves earlier adds nothing to the
    // list.
    void smtp(int c) {
        HttpRequest r;
        r.method = "SMTP";
        say(c, "220 loopback ESMTP\r\n");
        std::string buf;
        bool data = false;
        for (;;) {
            std::size_t nl;
            while ((nl = buf.find("\r\n")) == std::string::npos)
                if (!read_some(c, buf)) {
                    ::close(c);
                    return;
                }
            const std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 2);
            if (data) {
                if (line == ".") {
                    data = false;
                    say(c, "250 queued\r\n");
                } else {
                    r.body += line + "\n";
                }
                continue;
            }
            r.headers += line + "\n";
            if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) say(c, "250 loopback\r\n");
            else if (line == "DATA") {
                data = true;
                say(c, "354 go on\r\n");
            } else if (line == "QUIT") {
                say(c, "221 bye\r\n");
                ::close(c);
                record(std::move(r));
                return;
            } else say(c, "250 ok\r\n");
        }
    }

    void serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Mode mode;
            {
                std::lock_guard lock(mu_);
                mode = mode_;
            }
            if (mode == Mode::Smtp) smtp(c);
            else http(c);
        }
    }

    Mode mode_;
    int status_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<HttpRequest> requests_;
    std::vector<int> held_;
    std::thread thread_;
};

} // namespace tarnovit::test
