/*
 * Takes a request target and its headers apart for the routes. set_target has to run first, as it
 * fills the path and the still encoded query that query_param later searches; the header and
 * cookie lookups read the headers list directly. Those lookups compare header names exactly, so
 * they count on names stored in lower case.
 */
#include "web/HttpRequest.h"

#include <algorithm>

namespace tarnovit::web {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

} // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool percent_decode(std::string_view in, std::string& out, bool plus_is_space) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Two characters must follow the percent sign: "%4" is refused, while "%41" gives 4 *
            // 16 + 1 = 65, the letter A.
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

bool HttpRequest::set_target(std::string_view t) {
    // Origin form only: we serve no proxy requests and no "*".
    if (t.empty() || t.front() != '/') return false;
    for (char c : t)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    // target and query are stored before the path is decoded, so after a false result the fields
    // may be partly filled and are not to be used.
    target = std::string(t);
    const std::size_t q = t.find('?');
    query = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
    const std::size_t hash = query.find('#');
    if (hash != std::string::npos) query.resize(hash);
    // Decoding comes after the split, so an escaped "%3F" stays part of the path instead of
    // starting a query. A plus sign is kept as it is.
    return percent_decode(t.substr(0, q), path, false);
}

std::size_t HttpRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

bool HttpRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
}

std::string HttpRequest::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        // Pairs are split while still encoded, so "a=1%262" gives "1&2" for a. The first matching
        // key wins, and a key with a broken escape is passed over.
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        std::string key;
        if (!percent_decode(pair.substr(0, eq), key, true) || key != name) continue;
        std::string value;
        // A matching name without "=" and a value with a broken escape both come back empty, just
        // like an absent one.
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
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return {};
}

} // namespace tarnovit::web
