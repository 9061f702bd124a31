// The running server under the attacks a LAN host or a foreign web page can mount: names that
// are not this machine's, one address holding every connection, slow readers that pipeline,
// a client that half-closes, and a process out of file descriptors. Every client is on a
// loopback address; a second address (127.0.0.2) plays the LAN host.

#include "tests/web/HttpClient.h"
#include "core/Timer.h"
#include "web/WebServer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace tarnovit::web {
namespace {

using test::body_of;
using test::Client;
using test::status_of;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

struct CountingStop : host::RemoteStop {
    std::atomic<int> stops{0};
    bool request_stop(const std::string&) override {
        ++stops;
        return true;
    }
};

// The bytes the kernel holds for the server's side of its connections (receive and send
// queues, from `ss -tm`), and how many there are.
struct SocketMemory {
    std::size_t bytes = 0;
    int sockets = 0;
};

SocketMemory server_socket_memory(int port) {
    SocketMemory m;
    const std::string cmd = "ss -tmnH state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return m;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        const std::string l(line);
        const std::size_t sk = l.find("skmem:(");
        if (sk == std::string::npos) continue;
        ++m.sockets;
        // r: receive queue, w: send queue (sent but not acknowledged, and not yet sent).
        for (const char* key : {"(r", ",w"}) {
            const std::size_t at = l.find(key, sk);
            if (at != std::string::npos) m.bytes += std::stoull(l.substr(at + 2));
        }
    }
    ::pclose(p);
    return m;
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class AttackTest : public ::testing::Test {
protected:
    void start() {
        std::string error;
        ASSERT_TRUE(parse_listen_address("127.0.0.1:0", config.listen, error)) << error;
        server = std::make_unique<WebServer>(config, &stop);
        ASSERT_TRUE(server->start(error)) << error;
        port = server->port();
        auto s = std::make_shared<host::Snapshot>();
        s->seq = 1;
        s->state.timer[Timer::Tick].enabled = true;
        server->publish(s);
        ASSERT_TRUE(eventually([&] { return status_of(ask("127.0.0.1", "/state.json")) == 200; }));
    }
    void TearDown() override {
        if (server) server->stop();
    }
    std::string ask(const std::string& host, const std::string& target, const std::string& extra = "",
                    const std::string& method = "GET") {
        Client c("127.0.0.1", port);
        c.send(method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + auth + extra + "\r\n");
        return c.response();
    }
    template <typename Pred> bool eventually(Pred pred, int tries = 500) {
        for (int i = 0; i < tries; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    WebServerConfig config;
    CountingStop stop;
    std::unique_ptr<WebServer> server;
    int port = 0;
    std::string auth;  // "Authorization: ...\r\n" when the page has a token
};

TEST_F(AttackTest, ForeignNamesForThisMachineAreRefused) {
    config.access.allow_stop = true;
    start();
    // A page served as http://127.evil.example:PORT, its name pointed at 127.0.0.1 (DNS rebinding).
    for (const char* host : {"127.evil.example", "127.0.0.1.nip.io"}) {
        const std::string h = std::string(host) + ":" + std::to_string(port);
        EXPECT_EQ(status_of(ask(h, "/state.json")), 403) << host;
        EXPECT_EQ(status_of(ask(h, "/stop", "Origin: http://" + h + "\r\nContent-Length: 0\r\n", "POST")), 403) << host;
    }
    EXPECT_EQ(status_of(ask("127.0.0.1", "/state.json", "Host: evil.example\r\n")), 400);
    EXPECT_EQ(status_of(ask("127.0.0.1:" + std::to_string(port), "/state.json")), 200);
    EXPECT_EQ(stop.stops.load(), 0);
}

TEST_F(AttackTest, OneAddressCannotTakeEverySlot) {
    config.access.token_required = true;
    config.access.token = kToken;
    auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
    start();
    // 300 idle connections from one LAN host: it gets its share, the rest are closed.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Client>("127.0.0.1", port, "127.0.0.2"));
    ASSERT_TRUE(eventually([&] { return server->stats().open <= config.limits.max_per_address; }));
    // A phone with the token from another address is still served, every time.
    for (int i = 0; i < 20; ++i) {
        const std::string r = ask("column.local", "/state.json");
        ASSERT_EQ(status_of(r), 200) << i << ": " << r;
    }
    // The phone's last connection may still be closing: the attacker's share stays bounded.
    EXPECT_TRUE(eventually([&] { return server->stats().open <= config.limits.max_per_address + 1; }))
        << server->stats().open;
}

TEST_F(AttackTest, SlowReadersThatPipelineHoldBoundedMemory) {
    start();
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // 200 readers from their own addresses (past the per-address cap), none of which reads.
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 200; ++i) {
        readers.push_back(std::make_unique<Client>("127.0.0.1", port, "127.0.1." + std::to_string(i + 1)));
        ::fcntl(readers.back()->fd(), F_SETFL, O_NONBLOCK);
        [[maybe_unused]] ssize_t w = ::send(readers.back()->fd(), burst.data(), burst.size(), MSG_NOSIGNAL);
    }
    SocketMemory most;
    for (int round = 0; round < 30; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const SocketMemory m = server_socket_memory(port);
        if (m.bytes > most.bytes) most = m;
    }
    std::printf("slow readers: %d server sockets, %zu bytes in their kernel queues at most\n", most.sockets, most.bytes);
    EXPECT_GE(most.sockets, 100) << "the readers did not connect";
    // Each connection holds at most its send buffer and a little of its receive queue.
    EXPECT_LT(most.bytes, 200u * 4 * static_cast<std::size_t>(config.limits.send_buffer));
    EXPECT_LT(most.bytes, 64u << 20);
    // Meanwhile others are answered.
    EXPECT_EQ(status_of(ask("127.0.0.1", "/state.json")), 200);
}

TEST_F(AttackTest, HalfClosedClientGetsItsAnswer) {
    start();
    // A client that sends its request and shuts its side (as `curl --no-keepalive`, scripts
    // with `printf | nc -N`) still reads the whole answer.
    for (const char* target : {"/state.json", "/"}) {
        Client c("127.0.0.1", port);
        c.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ::shutdown(c.fd(), SHUT_WR);
        const std::string r = c.response();
        EXPECT_EQ(status_of(r), 200) << target << ": " << r;
        EXPECT_FALSE(body_of(r).empty()) << target;
    }
}

TEST_F(AttackTest, OutOfDescriptorsTheServerWaitsWithoutSpinning) {
    start();
    // Four client sockets made, then the process's descriptors used up: the server cannot
    // accept the connections the four then make.
    std::array<int, 4> sockets{};
    for (int& fd : sockets) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::vector<int> hog;
    struct Release {
        std::vector<int>& fds;
        ~Release() {
            for (int fd : fds) ::close(fd);
            fds.clear();
        }
    } release{hog};
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        hog.push_back(fd);
        if (hog.size() > 100000) break;
    }
    ASSERT_EQ(errno, EMFILE);
    std::vector<std::unique_ptr<Client>> waiting;
    for (int fd : sockets) waiting.push_back(std::make_unique<Client>(fd, "127.0.0.1", port));
    for (auto& c : waiting) {
        ASSERT_TRUE(c->connected()) << std::strerror(errno);
        c->send("GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = cpu_seconds() - before;
    for (int fd : hog) ::close(fd);
    hog.clear();
    std::printf("out of descriptors: %.3f s of CPU in 2 s\n", used);
    EXPECT_LT(used, 0.5) << "the server spins on a failing accept";
    // Descriptors free again: the waiting clients are served.
    for (auto& c : waiting) EXPECT_EQ(status_of(c->response(15000)), 200);
}

} // namespace
} // namespace tarnovit::web
