#include "web/HttpRequest.h"

#include <algorithm>
#include <charconv>

namespace tarnovit::web {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// RFC 9110 token characters (method and header names).
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

ParseResult bad(int status = 400) { return {ParseStatus::Bad, 0, status}; }

// The request line: METHOD SP TARGET SP HTTP/1.x
bool parse_request_line(std::string_view line, HttpRequest& out) {
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) return false;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!std::all_of(method.begin(), method.end(), is_tchar)) return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    // Origin form only: we serve no proxy requests and no "*".
    if (target.front() != '/') return false;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    out.method = std::string(method);
    out.target = std::string(target);
    out.minor_version = version.back() - '0';
    const std::size_t q = target.find('?');
    const std::string_view raw_path = target.substr(0, q);
    out.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    const std::size_t hash = out.query.find('#');
    if (hash != std::string::npos) out.query.resize(hash);
    return percent_decode(raw_path, out.path, false);
}

} // namespace

bool percent_decode(std::string_view in, std::string& out, bool plus_is_space) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (in.size() - i < 3) return false;
            const int hi = hex_digit(in[i + 1]);
            const int lo = hex_digit(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            if (c == '\0') return false;
            i += 2;
        } else if (c == '+' && plus_is_space) {
            c = ' ';
        }
        out += c;
    }
    return true;
}

std::string_view HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

bool HttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

std::string HttpRequest::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        std::string key;
        if (!percent_decode(pair.substr(0, eq), key, true) || key != name) continue;
        std::string value;
        if (eq != std::string_view::npos && !percent_decode(pair.substr(eq + 1), value, true)) return {};
        return value;
    }
    return {};
}

std::string HttpRequest::cookie(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k != "cookie") continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            const std::size_t semi = rest.find(';');
            const std::string_view pair = trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
            std::string_view value = trim(pair.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return {};
}

bool HttpRequest::keep_alive() const {
    const std::string_view conn = header("connection");
    // A list such as "keep-alive, Upgrade" counts by its members.
    bool close = false, keep = false;
    std::string_view rest = conn;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (iequals(item, "close")) close = true;
        if (iequals(item, "keep-alive")) keep = true;
    }
    if (close) return false;
    return minor_version >= 1 || keep;
}

ParseResult parse_request(std::string_view buffer, HttpRequest& out, const RequestLimits& limits) {
    // Empty lines before a request are allowed (RFC 9112 2.2).
    std::size_t start = 0;
    while (start + 1 < buffer.size() && buffer[start] == '\r' && buffer[start + 1] == '\n') start += 2;
    const std::size_t end = buffer.find("\r\n\r\n", start);
    if (end == std::string_view::npos) {
        if (buffer.size() - start > limits.max_head) return {ParseStatus::TooLarge, 0, 431};
        return {};
    }
    const std::size_t head_end = end + 4;
    if (head_end - start > limits.max_head) return {ParseStatus::TooLarge, 0, 431};

    out = HttpRequest{};
    std::string_view head = buffer.substr(start, end - start);
    const std::size_t first_eol = head.find("\r\n");
    if (!parse_request_line(head.substr(0, first_eol), out)) return bad();
    std::string_view rest = first_eol == std::string_view::npos ? std::string_view() : head.substr(first_eol + 2);
    while (!rest.empty()) {
        const std::size_t eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
        if (out.headers.size() >= limits.max_headers) return {ParseStatus::TooLarge, 0, 431};
        const std::size_t colon = line.find(':');
        // No obsolete line folding, no blank before the colon, a token name.
        if (colon == std::string_view::npos || colon == 0) return bad();
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), is_tchar)) return bad();
        const std::string_view value = trim(line.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return bad();
        std::string lname(name);
        std::transform(lname.begin(), lname.end(), lname.begin(), lower);
        out.headers.emplace_back(std::move(lname), std::string(value));
    }

    if (out.minor_version >= 1 && !out.has_header("host")) return bad();
    // A body only by Content-Length: chunked requests are refused (nothing we serve takes one),
    // and so is a request that names its length twice (request smuggling).
    if (out.has_header("transfer-encoding")) return bad(501);
    std::size_t body_len = 0;
    int lengths = 0;
    for (const auto& [k, v] : out.headers) {
        if (k != "content-length") continue;
        if (++lengths > 1 || v.empty()) return bad();
        const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), body_len);
        if (ec == std::errc::result_out_of_range) return {ParseStatus::TooLarge, 0, 413};
        if (ec != std::errc() || ptr != v.data() + v.size()) return bad();
    }
    if (body_len > limits.max_body) return {ParseStatus::TooLarge, 0, 413};
    if (buffer.size() - head_end < body_len) return {};
    out.body = std::string(buffer.substr(head_end, body_len));
    return {ParseStatus::Done, head_end + body_len, 0};
}

} // namespace tarnovit::web
