#include "web/Routes.h"

#include "web/StateJson.h"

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

Response not_allowed(const char* allow) {
    Response r = text(405, "Метод не разрешён: страница только для чтения");
    r.headers.emplace_back("Allow", allow);
    return r;
}

// The token from "Authorization: Bearer ..." or the cookie the page set.
bool has_token(const HttpRequest& req, const std::string& token) {
    std::string_view auth = req.header("authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (auth.size() > bearer.size() && auth.substr(0, bearer.size()) == bearer)
        return constant_time_equal(auth.substr(bearer.size()), token);
    const std::string cookie = req.cookie(kTokenCookie);
    return !cookie.empty() && constant_time_equal(cookie, token);
}

// The host part of a Host header ("127.0.0.1:8080", "[::1]:8080", "localhost").
std::string_view host_part(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    return host.substr(0, host.find(':'));
}

// Without a token the page answers only to names of this machine: a page elsewhere that gets a
// browser here by a DNS name pointed at 127.0.0.1 (DNS rebinding) is refused.
bool loopback_host(std::string_view host) {
    const std::string_view h = host_part(host);
    return h == "localhost" || h == "[::1]" || h.substr(0, 4) == "127.";
}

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
    q.from_ms = ctx.snapshot ? ctx.snapshot->wall_ms - 24 * 3600 * 1000LL : 0;
    for (const char* name : {"from", "points"}) {
        const std::string value = req.query_param(name);
        if (value.empty()) continue;
        long long n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || ptr != value.data() + value.size() || n < 0)
            return text(400, std::string(name) + "=\"" + value + "\": нужно целое неотрицательное число" +
                                 (name[0] == 'f' ? " (время Unix в миллисекундах)" : ""));
        if (name[0] == 'f') q.from_ms = n;
        else q.points = static_cast<std::size_t>(n);
    }
    Response r;
    std::string error;
    if (!(*ctx.journal)(q, r.body, error)) return text(503, "Журнал недоступен: " + error);
    r.content_type = "text/csv; charset=utf-8";
    return r;
}

Response stop(const HttpRequest& req, const RouteContext& ctx) {
    if (!same_origin(req)) return text(403, "Останов принимается только со своей страницы");
    if (!ctx.access->allow_stop)
        return text(403, "Останов со страницы не разрешён (tarnovit запущен без --http-allow-stop)");
    if (!ctx.stop) return text(503, "Контроллер ещё не запущен");
    ctx.stop->request_stop(kStopOrigin);
    Response r;
    r.status = 202;
    r.content_type = "application/json";
    r.body = "{\"stop\":\"requested\"}\n";
    return r;
}

Response dispatch(const HttpRequest& req, const RouteContext& ctx) {
    const bool read = req.method == "GET" || req.method == "HEAD";
    const std::string& path = req.path;
    if (path == "/stop") return req.method == "POST" ? stop(req, ctx) : not_allowed("POST");
    const bool known = path == "/" || path == "/index.html" || path == "/state.json" || path == "/events" ||
                       path == "/journal.csv";
    if (!known) return text(404, "Нет такой страницы");
    if (!read) return not_allowed("GET, HEAD");
    if (path == "/state.json") return state(ctx);
    if (path == "/journal.csv") return journal(req, ctx);
    if (path == "/events") {
        if (!ctx.snapshot) return text(503, "Контроллер ещё не запущен");
        Response r;
        r.event_stream = true;
        r.content_type = "text/event-stream";
        return r;
    }
    return page(req, ctx);
}

} // namespace

Response route(const HttpRequest& req, const RouteContext& ctx) {
    static const AccessPolicy open_access;
    RouteContext c = ctx;
    if (!c.access) c.access = &open_access;
    Response r;
    if (c.access->token_required) {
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
    r.head_only = req.method == "HEAD";
    // Nothing outside the program: no scripts, styles or images from elsewhere, no framing.
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                           "connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
                           "frame-ancestors 'none'");
    return r;
}

const char* status_text(int status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

std::string serialize(const Response& r, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + status_text(r.status) + "\r\n";
    if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    if (r.event_stream) {
        out += "Connection: keep-alive\r\n\r\n";
        return out;
    }
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!r.head_only) out += r.body;
    return out;
}

} // namespace tarnovit::web
