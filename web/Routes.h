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
};

constexpr const char* kTokenCookie = "tarnovit_token";
constexpr const char* kStopOrigin = "веб-страница";

Response route(const HttpRequest& request, const RouteContext& context);

// The status line's reason phrase.
const char* status_text(int status);
// Head and body of a response as bytes, with Content-Length (not for event streams).
std::string serialize(const Response& response, bool keep_alive);

// The page itself, compiled into the program.
const std::string& page_html();

} // namespace tarnovit::web
