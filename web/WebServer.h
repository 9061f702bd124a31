#pragma once
// The page's HTTP server: one thread of its own with one epoll loop over every connection, fed
// by the controller's snapshots. The controller's thread only hands a pointer over (publish);
// what a client does, however slow, stalled or hostile, costs that thread nothing.

#include "host/Snapshot.h"
#include "web/Access.h"
#include "web/HttpRequest.h"
#include "web/Routes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnovit::web {

struct ServerLimits {
    std::size_t max_connections = 256;     // open connections; more are refused at once
    std::size_t max_streams = 224;         // of which event streams
    int events_per_second = 5;             // per stream; snapshots in between are skipped
    int requests_per_second = 30;          // per connection; more end it with 429
    std::size_t max_unsent = 64 * 1024;    // bytes queued to a client before it gets no more events
    int head_timeout_ms = 10000;           // a started request must be complete by then
    int idle_timeout_ms = 30000;           // a kept-alive connection without a request
    int stall_timeout_ms = 30000;          // queued bytes that do not move
    int stream_ping_ms = 15000;            // comment line to a quiet stream
    RequestLimits request;
};

struct WebServerConfig {
    ListenAddress listen;
    AccessPolicy access;
    ServerLimits limits;
};

struct ServerStats {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;       // over the connection limit
    std::uint64_t bad_requests = 0;  // 4xx for a request that could not be parsed or was too large
    std::uint64_t requests = 0;
    std::uint64_t events_sent = 0;
    std::size_t open = 0;
    std::size_t streams = 0;
};

class WebServer final : public host::SnapshotSink {
public:
    WebServer(WebServerConfig config, host::RemoteStop* stop, JournalCsv journal = {});
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the address and starts the thread; false with an operator text.
    bool start(std::string& error);
    void stop();
    // The bound port (the one chosen when the address asked for port 0).
    int port() const;
    ServerStats stats() const;

    void publish(const host::SnapshotPtr& snapshot) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnovit::web
