// The web page's request handling: any bytes from a client are parsed (several pipelined
// requests) and answered without a crash; a request without the token never gets past 401.
#include "web/HttpRequest.h"
#include "web/Routes.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct CountingStop : tarnovit::host::RemoteStop {
    int stops = 0;
    void request_stop(const std::string&) override { ++stops; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::web;
    if (size == 0) return 0;
    // The first byte picks the access policy.
    AccessPolicy access;
    access.token_required = data[0] & 1;
    access.allow_stop = data[0] & 2;
    access.token = "0123456789abcdef";
    CountingStop stop;
    auto snap = std::make_shared<tarnovit::host::Snapshot>();
    snap->state.T[1] = std::string(reinterpret_cast<const char*>(data), size > 16 ? 16 : size);
    JournalCsv journal = [](const JournalQuery&, std::string& csv, std::string&) {
        csv = "t_ms\n";
        return true;
    };
    RouteContext ctx{&access, snap, &stop, &journal};

    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    RequestLimits limits;
    limits.max_head = 512;
    limits.max_body = 64;
    for (int n = 0; n < 16 && !in.empty(); ++n) {
        HttpRequest req;
        const ParseResult r = parse_request(in, req, limits);
        if (r.status != ParseStatus::Done) break;
        if (r.consumed == 0 || r.consumed > in.size()) std::abort();
        in.remove_prefix(r.consumed);
        const int stops_before = stop.stops;
        const Response resp = route(req, ctx);
        const std::string bytes = serialize(resp, req.keep_alive());
        if (bytes.rfind("HTTP/1.1 ", 0) != 0) std::abort();
        const bool authorised = !access.token_required || req.header("authorization") == "Bearer " + access.token ||
                                req.cookie(kTokenCookie) == access.token || req.query_param("token") == access.token;
        if (!authorised && resp.status != 401) std::abort();
        if (stop.stops != stops_before && (!access.allow_stop || req.method != "POST" || req.path != "/stop"))
            std::abort();
    }
    return 0;
}
