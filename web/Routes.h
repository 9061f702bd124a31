#pragma once
// What the server answers to one request: the page, the state, the event stream, the journal and
// the one command, stop. No network here: the server thread calls it with a parsed request.

#include "host/Snapshot.h"
#include "web/Access.h"
#include "web/HttpRequest.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnovit::web {

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool event_stream = false;  // the connection becomes a stream of state events
    bool head_only = false;     // HEAD: headers as for GET, no body
    bool close = false;         // the connection ends after this answer
};

// What /journal.csv asks of the run journal: records from `from_ms` (Unix time, ms) on, at most
// `points` tick lines (0: all; event lines are always given).
struct JournalQuery {
    std::int64_t from_ms = 0;
    std::size_t points = 0;
};
// The journal as CSV; false with an operator text when there is none to give.
using JournalCsv = std::function<bool(const JournalQuery& query, std::string& csv, std::string& error)>;

struct RouteContext {
    const AccessPolicy* access = nullptr;
    host::SnapshotPtr snapshot;          // the latest, may be null before the first event
    host::RemoteStop* stop = nullptr;    // null: no controller to stop
    const JournalCsv* journal = nullptr; // null: no journal
    // /metrics: the exposition text of the latest snapshot and the counters; null: none.
    const std::function<std::string()>* metrics = nullptr;
};

constexpr const char* kTokenCookie = "tarnovit_token";
constexpr const char* kStopOrigin = "веб-страница";

Response route(const HttpRequest& request, const RouteContext& context);

// Without a token the page answers only to names of this machine: "localhost", "[::1]" and
// literal addresses in 127.0.0.0/8, each with or without a port. A page elsewhere that gets a
// browser here by a DNS name pointed at 127.0.0.1 (DNS rebinding) is refused.
bool loopback_host(std::string_view host);

// The page's Content-Security-Policy: nothing from elsewhere, and of inline code only the
// page's own script and style, named by their hashes.
const std::string& content_security_policy();

// The page itself, compiled into the program.
const std::string& page_html();

} // namespace tarnovit::web
