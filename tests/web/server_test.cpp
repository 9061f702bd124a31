// The running server over real sockets: answers, the event stream, the limits a slow or hostile
// client meets, and the token on an address other machines can reach.

#include "tests/web/HttpClient.h"
#include "web/WebServer.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <memory>
#include <thread>

namespace tarnovit::web {
namespace {

using test::body_of;
using test::Client;
using test::status_of;

host::SnapshotPtr snapshot(std::uint64_t seq, std::string news = "Клапан закрыт") {
    auto s = std::make_shared<host::Snapshot>();
    s->seq = seq;
    s->state.News = std::move(news);
    s->state.T[1] = std::to_string(70 + seq % 10);
    return s;
}

// The sequence numbers of the state events received so far.
std::vector<std::uint64_t> event_seqs(const std::string& stream) {
    std::vector<std::uint64_t> seqs;
    for (std::size_t at = stream.find("data: {\"seq\":"); at != std::string::npos;
         at = stream.find("data: {\"seq\":", at + 1))
        seqs.push_back(std::stoull(stream.substr(at + 13)));
    return seqs;
}

class ServerTest : public ::testing::Test {
protected:
    void start(const std::string& address = "127.0.0.1:0") {
        std::string error;
        ASSERT_TRUE(parse_listen_address(address, config.listen, error)) << error;
        server = std::make_unique<WebServer>(config, nullptr);
        ASSERT_TRUE(server->start(error)) << error;
        port = server->port();
    }
    void TearDown() override {
        if (server) server->stop();
    }
    std::string get(Client& c, const std::string& target, const std::string& extra = "") {
        c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
        return c.response();
    }
    // Waits until the server has taken a published snapshot.
    bool serving() {
        return eventually([&] {
            Client c("127.0.0.1", port);
            return status_of(get(c, "/state.json")) == 200;
        });
    }
    // A client holding the event stream, once the server has a snapshot to send.
    std::unique_ptr<Client> stream_client() {
        server->publish(snapshot(1));
        EXPECT_TRUE(serving());
        auto c = std::make_unique<Client>("127.0.0.1", port);
        c->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return c;
    }
    template <typename Pred> bool eventually(Pred pred) {
        for (int i = 0; i < 500; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    WebServerConfig config;
    std::unique_ptr<WebServer> server;
    int port = 0;
};

TEST_F(ServerTest, PipelinedRequestsOnOneConnection) {
    start();
    server->publish(snapshot(3));
    ASSERT_TRUE(serving());
    Client c("127.0.0.1", port);
    ASSERT_TRUE(c.send("GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                       "PUT / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const std::string state = c.response();
    EXPECT_EQ(status_of(state), 200);
    EXPECT_EQ(body_of(state).rfind("{\"seq\":3,", 0), 0u) << state;
    const std::string page = c.response();
    EXPECT_EQ(status_of(page), 200);
    EXPECT_NE(page.find("<title>Тарновит</title>"), std::string::npos);
    EXPECT_EQ(status_of(c.response()), 405);
    EXPECT_TRUE(c.wait_closed());
}

TEST_F(ServerTest, StreamSendsTheLatestAtItsRate) {
    config.limits.events_per_second = 5;
    start();
    const std::unique_ptr<Client> stream = stream_client();
    Client& c = *stream;
    ASSERT_TRUE(c.read_until([](const std::string& r) { return r.find("data: {\"seq\":1,") != std::string::npos; }))
        << c.received;
    EXPECT_NE(c.received.find("Content-Type: text/event-stream"), std::string::npos);
    // A burst of snapshots, far faster than the stream's rate: the client sees a few of them,
    // always ending with the last.
    for (std::uint64_t seq = 2; seq <= 200; ++seq) server->publish(snapshot(seq));
    ASSERT_TRUE(c.read_until([](const std::string& r) { return r.find("data: {\"seq\":200,") != std::string::npos; }));
    const std::vector<std::uint64_t> seqs = event_seqs(c.received);
    EXPECT_LT(seqs.size(), 10u);
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
    EXPECT_EQ(seqs.back(), 200u);
}

TEST_F(ServerTest, StalledStreamIsDroppedAndOthersGoOn) {
    config.limits.timeout_s = 1;
    config.limits.events_per_second = 50;
    start();
    const std::unique_ptr<Client> stalled = stream_client();
    ASSERT_TRUE(eventually([&] { return server->stats().streams == 1; }));
    // Big events that the stalled client never reads fill the socket buffers (however large the
    // kernel makes them), then nothing moves for the stall timeout.
    const std::string big(200 * 1024, 'x');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::uint64_t seq = 2; server->stats().streams == 1 && std::chrono::steady_clock::now() < deadline; ++seq) {
        server->publish(snapshot(seq, big));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server->stats().streams, 0u);
    Client other("127.0.0.1", port);
    EXPECT_EQ(status_of(get(other, "/state.json")), 200);
}

TEST_F(ServerTest, HostileRequestsEndTheirConnection) {
    config.limits.timeout_s = 1;
    config.limits.requests_per_second = 5;
    start();
    // Status 0: the connection ends without an answer. The library may also end a connection
    // on garbage or an endless header without its 400 or 431 reaching the client (closed with
    // the rest unread); what matters is that it ends.
    struct Row { const char* label; std::string bytes; int status; bool may_drop = false; };
    for (const Row& row : {Row{"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400, true},
                           Row{"endless header", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), 431, true},
                           Row{"long header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431},
                           Row{"huge body", "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n", 413},
                           Row{"two lengths", "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400},
                           Row{"two hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
                           Row{"1.1 without host", "GET / HTTP/1.1\r\n\r\n", 400},
                           Row{"absolute form", "GET http://x/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
                           Row{"NUL escape", "GET /%00 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
                           Row{"too many headers", [] {
                               std::string r = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                               for (int i = 0; i < 48; ++i) r += "X" + std::to_string(i) + ": 1\r\n";
                               return r + "\r\n";
                           }(), 431},
                           // Ended by the timeout, without an answer.
                           Row{"unfinished head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0}}) {
        Client c("127.0.0.1", port);
        c.send(row.bytes);
        const std::string answer = c.response();
        if (!(row.may_drop && answer.empty())) {
            EXPECT_EQ(row.status ? status_of(answer) : static_cast<int>(answer.size()), row.status) << row.label << ": " << answer;
        }
        EXPECT_TRUE(c.wait_closed()) << row.label;
    }
    // More requests a second than allowed on one connection.
    Client c("127.0.0.1", port);
    std::string burst;
    for (int i = 0; i < 6; ++i) burst += "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    c.send(burst);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(status_of(c.response()), 200) << i;
    EXPECT_EQ(status_of(c.response()), 429);
    EXPECT_TRUE(c.wait_closed());
}

TEST_F(ServerTest, ConnectionsOverTheLimitWaitForAFreeSlot) {
    config.limits.max_connections = 3;
    start();
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Client>("127.0.0.1", port));
    ASSERT_TRUE(eventually([&] { return server->stats().open == 3; }));
    // The fourth waits in the listen queue, unanswered, until one of the three ends.
    Client extra("127.0.0.1", port);
    extra.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_FALSE(extra.read_until([](const std::string& r) { return !r.empty(); }, 500));
    EXPECT_EQ(server->stats().open, 3u);
    held.pop_back();
    EXPECT_EQ(status_of(extra.response()), 200);
}

// An address of this machine that is not loopback, or empty.
std::string machine_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
        if (std::string(buf).rfind("127.", 0) != 0) found = buf;
    }
    ::freeifaddrs(list);
    return found;
}

TEST_F(ServerTest, OtherAddressesNeedTheToken) {
    const std::string address = machine_address();
    if (address.empty()) GTEST_SKIP() << "no address other than loopback on this machine";
    config.access.token_required = true;
    config.access.token = "0123456789abcdef0123456789abcdef";
    start(address + ":0");
    server->publish(snapshot(1));
    const std::string host = "Host: " + address + "\r\n";
    auto ask = [&](const std::string& extra) {
        Client c(address, port);
        c.send("GET /state.json HTTP/1.1\r\n" + host + extra + "\r\n");
        return c.response();
    };
    EXPECT_EQ(status_of(ask("")), 401);
    EXPECT_EQ(status_of(ask("Authorization: Bearer nope\r\n")), 401);
    EXPECT_TRUE(eventually([&] { return status_of(ask("Authorization: Bearer " + config.access.token + "\r\n")) == 200; }));
    EXPECT_EQ(status_of(ask("Cookie: tarnovit_token=" + config.access.token + "\r\n")), 200);
}

TEST_F(ServerTest, PortInUseIsReported) {
    start();
    WebServerConfig same = config;
    same.listen.port = port;
    WebServer clash(same, nullptr);
    std::string error;
    EXPECT_FALSE(clash.start(error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

} // namespace
} // namespace tarnovit::web
