#pragma once
// The page's HTTP server: libmicrohttpd with a thread per connection, fed by the controller's
// snapshots. The controller's thread only hands a pointer over (publish); what a client does,
// however slow, stalled or hostile, costs that thread nothing. A feeder thread of the server's
// low priority accepts the connections, turns each snapshot into the state event and wakes the
// streams; a day of the journal is read on the asking connection's thread, one at a time, and
// holds up no other client.

#include "host/Snapshot.h"
#include "web/Access.h"
#include "web/HttpRequest.h"
#include "web/Routes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnovit::web {

struct ServerLimits {
    std::size_t max_connections = 256;     // open connections; more wait in the listen queue
    std::size_t max_per_address = 32;      // of which from one client address; more are closed
    std::size_t max_streams = 224;         // of which event streams
    int events_per_second = 5;             // per stream; snapshots in between are skipped
    int requests_per_second = 30;          // per connection; more end it with 429
    int timeout_s = 10;                    // a connection on which nothing moves (head, idle, stall)
    int stream_ping_ms = 4000;             // comment line to a quiet stream (below timeout_s)
    int send_buffer = 64 * 1024;           // SO_SNDBUF of every connection (the kernel doubles it; 0: the kernel's)
    std::size_t memory_per_connection = 32 * 1024;  // the library's buffers for one connection
    std::size_t journal_queue = 4;         // /journal.csv answers waiting for the reader; more get 503
    RequestLimits request;
};

struct WebServerConfig {
    ListenAddress listen;
    AccessPolicy access;
    ServerLimits limits;
};

struct ServerStats {
    std::uint64_t accepted = 0;
    std::uint64_t requests = 0;
    std::uint64_t events_sent = 0;
    std::size_t open = 0;
    std::size_t streams = 0;
};

// The /metrics text from the latest snapshot (null before the first).
using MetricsText = std::function<std::string(const host::SnapshotPtr& latest)>;

class WebServer final : public host::SnapshotSink {
public:
    WebServer(WebServerConfig config, host::RemoteStop* stop, JournalCsv journal = {}, MetricsText metrics = {});
    ~WebServer() override;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the address and starts the threads; false with an operator text.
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
