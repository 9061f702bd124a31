/*
 * Answers one parsed request from the context it is given and does no I/O of its own. route()
 * decides admission first: a doubled Host is refused, then either the token or, where none is
 * required, a loopback Host name lets the request through to dispatch(), which picks the handler
 * by path. Whatever the outcome, route() adds the same protective headers last, so refusals and
 * redirects carry them too. The policy among those headers is built from hashes of the page text,
 * so page() and content_security_policy() must fill the stop mark in the same way.
 */
#include "web/Routes.h"
#include "core/Timer.h"

#include "web/Sha256.h"
#include "web/StateJson.h"

#include <arpa/inet.h>
#include <charconv>

namespace tarnovit::web {
namespace {

Response text(int status, std::string body) {
    Response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(body) + "\n";
    return r;
}

// HTTP requires a 405 to list the accepted methods in Allow.
Response not_allowed(const char* allow) {
    Response r = text(405, "Метод не разрешён: страница только для чтения");
    r.headers.emplace_back("Allow", allow);
    return r;
}

// The token from "Authorization: Bearer ..." (the scheme in any case) or the cookie the page set.
bool has_token(const HttpRequest& req, const std::string& token) {
    std::string_view auth = req.header("authorization");
    constexpr std::string_view bearer = "bearer";
    // The strict size test comes first, so the separator after the scheme can be read without
    // running past the end.
    if (auth.size() > bearer.size() && iequals(auth.substr(0, bearer.size()), bearer) &&
        (auth[bearer.size()] == ' ' || auth[bearer.size()] == '\t')) {
        auth.remove_prefix(bearer.size());
        while (!auth.empty() && (auth.front() == ' ' || auth.front() == '\t')) auth.remove_prefix(1);
        // A Bearer header settles the matter alone: a wrong token here fails even when the cookie
        // holds the right one.
        return constant_time_equal(auth, token);
    }
    const std::string cookie = req.cookie(kTokenCookie);
    // An empty cookie is refused before the comparison, so it cannot match an empty token.
    return !cookie.empty() && constant_time_equal(cookie, token);
}

} // namespace

// Splits the header into name and port, checks the port's form, then the name. "[::1]:8080" gives
// "[::1]" and ":8080". A bare "::1" splits at its first colon into an empty name and the port
// "::1", whose second colon is no digit, so it is refused.
bool loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        // Whatever follows the bracket counts as the port, so "[::1]x" fails on the missing colon
        // below.
        port = host.substr(close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    if (!port.empty()) {
        // A colon and one to five digits. A lone colon is refused; the number's range is not
        // looked at.
        if (port.size() < 2 || port.size() > 6 || port.front() != ':') return false;
        for (char c : port.substr(1))
            if (c < '0' || c > '9') return false;
    }
    if (iequals(name, "localhost") || name == "[::1]") return true;
    // A literal IPv4 address in 127.0.0.0/8, four decimal parts: a DNS name that merely begins
    // with "127." may point anywhere.
    if (name.empty() || name.find_first_not_of("0123456789.") != std::string_view::npos) return false;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string literal(name);
    in_addr v4{};
    return ::inet_pton(AF_INET, literal.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

namespace {

// A browser names the page that sent a POST; a stop may come only from our own page.
bool same_origin(const HttpRequest& req) {
    const std::string_view origin = req.header("origin");
    if (!req.has_header("origin")) return true;  // not a browser, or a same-origin GET
    const std::string_view host = req.header("host");
    return origin == "http://" + std::string(host);
}

Response page(const HttpRequest& req, const RouteContext& ctx) {
    Response r;
    // /?token=...: the cookie takes the token and the address bar loses it.
    if (req.query_param("token").size() > 0 && ctx.access->token_required) {
        // 303 makes the browser fetch "/" anew with GET. The cookie gets the configured token, not
        // the query's text, because a request admitted by its cookie may carry a wrong token in
        // the query. Max-Age is 365 days of 86400 seconds.
        r.status = 303;
        r.headers.emplace_back("Location", "/");
        r.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + ctx.access->token +
                                                 "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000");
        return r;
    }
    r.content_type = "text/html; charset=utf-8";
    r.body = page_html();
    // The page shows the stop button only where a stop is accepted.
    const std::string mark = "@STOP_ALLOWED@";
    // Only the first mark is replaced, and only by "0" or "1". The policy lists hashes for exactly
    // these two texts; with any other the browser would refuse to run the script.
    const std::size_t at = r.body.find(mark);
    if (at != std::string::npos) r.body.replace(at, mark.size(), ctx.access->allow_stop && ctx.stop ? "1" : "0");
    return r;
}

Response state(const RouteContext& ctx) {
    if (!ctx.snapshot) return text(503, "Контроллер ещё не запущен");
    Response r;
    r.content_type = "application/json";
    r.body = state_json(*ctx.snapshot) + "\n";
    return r;
}

Response journal(const HttpRequest& req, const RouteContext& ctx) {
    if (!ctx.journal || !*ctx.journal) return text(404, "Журнал работы не ведётся");
    // Without `from`: the last day.
    JournalQuery q;
    // A day is 86,400,000 ms, counted back from the snapshot's wall clock. Without a snapshot the
    // query starts at 0 and so covers the whole journal.
    q.from_ms = ctx.snapshot ? ctx.snapshot->wall_ms - 24 * 3600 * 1000LL : 0;
    // Both parameters share one parser, and the first letter tells them apart afterwards. An empty
    // value counts as absent and keeps the default.
    for (const char* name : {"from", "points"}) {
        const std::string value = req.query_param(name);
        if (value.empty()) continue;
        long long n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be used up: "12x" stops early, "-5" parses but is negative, and a
        // number too large for long long sets ec. Each gives 400.
        if (ec != std::errc() || ptr != value.data() + value.size() || n < 0)
            return text(400, std::string(name) + "=\"" + value + "\": нужно целое неотрицательное число" +
                                 (name[0] == 'f' ? " (время Unix в миллисекундах)" : ""));
        if (name[0] == 'f') q.from_ms = n;
        else q.points = static_cast<std::size_t>(n);
    }
    Response r;
    std::string error;
    // On failure a new response is returned, so nothing already written to r.body reaches the
    // client.
    if (!(*ctx.journal)(q, r.body, error)) return text(503, "Журнал недоступен: " + error);
    r.content_type = "text/csv; charset=utf-8";
    return r;
}

// Origin and permission are checked before the controller's state, so a refused caller learns
// nothing about it. Without a snapshot the request is still passed on.
Response stop(const HttpRequest& req, const RouteContext& ctx) {
    if (!same_origin(req)) return text(403, "Останов принимается только со своей страницы");
    if (!ctx.access->allow_stop)
        return text(403, "Останов со страницы не разрешён (tarnovit запущен без --http-allow-stop)");
    if (!ctx.stop) return text(503, "Контроллер ещё не запущен");
    Response r;
    r.content_type = "application/json";
    // A stopped system, or a stop that already waits to run: nothing more is queued.
    if (ctx.snapshot && !ctx.snapshot->state.timer[Timer::Tick].enabled) {
        r.body = "{\"stop\":\"already stopped\"}\n";
        return r;
    }
    if (!ctx.stop->request_stop(kStopOrigin)) {
        r.body = "{\"stop\":\"already requested\"}\n";
        return r;
    }
    // 202, not 200: the stop is only accepted here and runs later.
    r.status = 202;
    r.body = "{\"stop\":\"requested\"}\n";
    return r;
}

Response dispatch(const HttpRequest& req, const RouteContext& ctx) {
    const bool read = req.method == "GET" || req.method == "HEAD";
    const std::string& path = req.path;
    // The one path that takes POST, so it is handled before the common GET and HEAD check.
    if (path == "/stop") return req.method == "POST" ? stop(req, ctx) : not_allowed("POST");
    // A new page must be added both here and below: a path missing from this list ends in 404, and
    // one listed without a branch gets the HTML page. Unknown paths get 404 whatever the method.
    const bool known = path == "/" || path == "/index.html" || path == "/state.json" || path == "/events" ||
                       path == "/journal.csv" || path == "/metrics";
    if (!known) return text(404, "Нет такой страницы");
    if (!read) return not_allowed("GET, HEAD");
    if (path == "/state.json") return state(ctx);
    if (path == "/journal.csv") return journal(req, ctx);
    if (path == "/metrics") {
        if (!ctx.metrics || !*ctx.metrics) return text(404, "Нет такой страницы");
        Response r;
        r.content_type = "text/plain; version=0.0.4; charset=utf-8";
        r.body = (*ctx.metrics)();
        return r;
    }
    if (path == "/events") {
        if (!ctx.snapshot) return text(503, "Контроллер ещё не запущен");
        Response r;
        // The body stays empty; the server sees this flag and opens a stream instead.
        r.event_stream = true;
        r.content_type = "text/event-stream";
        // HEAD of the stream: the headers, and the connection ends (no stream follows).
        r.close = req.method == "HEAD";
        return r;
    }
    return page(req, ctx);
}

} // namespace

Response route(const HttpRequest& req, const RouteContext& ctx) {
    // Static because the context copy keeps a pointer to it. The handlers read ctx.access without
    // a null check, so it must be set before dispatch().
    static const AccessPolicy open_access;
    RouteContext c = ctx;
    if (!c.access) c.access = &open_access;
    Response r;
    if (req.header_count("host") > 1) {
        // Two names for the page: one check could read the first and the next the second.
        r = text(400, "Неверный запрос: два заголовка Host");
        r.close = true;
    } else if (c.access->token_required) {
        // The query token counts only for a GET of the page, where page() moves it into the cookie
        // at once. "/state.json?token=..." is not admitted by it.
        const bool token_in_query = (req.path == "/" || req.path == "/index.html") && req.method == "GET" &&
                                    constant_time_equal(req.query_param("token"), c.access->token);
        if (!token_in_query && !has_token(req, c.access->token)) {
            r = text(401, "Нужен ключ доступа. Откройте адрес, который показывает команда tarnovit --http-url");
            r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"tarnovit\"");
        } else {
            r = dispatch(req, c);
        }
    } else if (!loopback_host(req.header("host"))) {
        r = text(403, "Неверный адрес в запросе: без ключа страница открывается только на этой машине");
    } else {
        r = dispatch(req, c);
    }
    // Set on refusals as well; the server also relies on it not to open a stream for HEAD.
    r.head_only = req.method == "HEAD";
    // Nothing outside the program: no scripts, styles or images from elsewhere, no framing.
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("Content-Security-Policy", content_security_policy());
    return r;
}

namespace {

// The text between the first `open` and the next `close` in the page as served.
std::string_view between(std::string_view page, std::string_view open, std::string_view close) {
    // The result points into `page`, which must outlive it. In "<style>ab</style>" a is 0 and b is
    // 9, so 9 - 0 - 7 leaves the two characters "ab". A missing tag gives an empty view.
    const std::size_t a = page.find(open);
    if (a == std::string_view::npos) return {};
    const std::size_t b = page.find(close, a + open.size());
    return b == std::string_view::npos ? std::string_view() : page.substr(a + open.size(), b - a - open.size());
}

// The browser hashes the text between the tags byte for byte, blanks and line breaks included, so
// the text must not be trimmed here.
std::string hash_source(std::string_view text) {
    const auto digest = sha256(text);
    return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

} // namespace

// Built on the first call and kept until exit; the language makes that single initialisation hold
// even when several connection threads arrive together.
const std::string& content_security_policy() {
    // The page's script with either answer to whether the stop is offered; its one style block.
    static const std::string csp = [] {
        std::string scripts;
        for (const char* allowed : {"0", "1"}) {
            std::string page = page_html();
            const std::string mark = "@STOP_ALLOWED@";
            if (const std::size_t at = page.find(mark); at != std::string::npos) page.replace(at, mark.size(), allowed);
            scripts += " " + hash_source(between(page, "<script>", "</script>"));
        }
        // default-src 'none' forbids whatever is not named after it. connect-src 'self' is what
        // lets the page read its own state and events.
        return "default-src 'none'; script-src" + scripts + "; style-src " +
               hash_source(between(page_html(), "<style>", "</style>")) +
               "; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    }();
    return csp;
}

} // namespace tarnovit::web
