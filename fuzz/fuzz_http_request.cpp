// The web page's request handling: any request the HTTP library can hand over is answered
// without a crash; a request without the token never gets past 401, and without a token
// configured only this machine's names are served.
#include "web/HttpRequest.h"
#include "web/Routes.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct CountingStop : tarnovit::host::RemoteStop {
    int stops = 0;
    bool request_stop(const std::string&) override {
        ++stops;
        return true;
    }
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

    // The rest: the request line "METHOD TARGET", then header lines "name: value", as the
    // server's HTTP library hands them over.
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpRequest req;
    bool first = true;
    while (!in.empty()) {
        const std::size_t eol = in.find('\n');
        std::string_view line = in.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        in = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);
        if (first) {
            first = false;
            const std::size_t sp = line.find(' ');
            req.method = std::string(line.substr(0, sp));
            if (sp == std::string_view::npos) return 0;
            const std::string_view rest = line.substr(sp + 1);
            if (!req.set_target(rest.substr(0, rest.find(' ')))) return 0;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        req.headers.emplace_back(std::move(name), std::string(value));
    }
    const Response resp = route(req, ctx);
    const bool authorised = !access.token_required || req.header("authorization").ends_with(access.token) ||
                            req.cookie(kTokenCookie) == access.token || req.query_param("token") == access.token;
    if (!authorised && resp.status != 401 && resp.status != 400) std::abort();
    // Without a token only this machine's names are served: never a name that merely begins
    // with "127." (DNS rebinding), never with two Host headers.
    if (!access.token_required && resp.status < 300) {
        if (req.header_count("host") != 1 || !loopback_host(req.header("host"))) std::abort();
        const std::string_view host = req.header("host");
        if (host.find_first_not_of("0123456789.:[]localhostLOCALHOST") != std::string_view::npos) std::abort();
    }
    if (stop.stops > 1 || (stop.stops == 1 && (!access.allow_stop || req.method != "POST" || req.path != "/stop")))
        std::abort();
    return 0;
}
