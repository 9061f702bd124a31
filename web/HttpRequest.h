#pragma once
// One HTTP request as the routes see it: method, target taken apart, headers and the helpers to
// read a query parameter or a cookie. The server's HTTP library reads the bytes from the socket;
// this is what it hands over.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnovit::web {

struct RequestLimits {
    std::size_t max_head = 8192;    // request line and headers, with their line ends
    std::size_t max_headers = 48;   // header lines
    std::size_t max_body = 1024;    // Content-Length we accept (only POST /stop carries one)
};

struct HttpRequest {
    std::string method;   // as sent: "GET", "POST", ...
    std::string target;   // "/journal.csv?from=10"
    std::string path;     // "/journal.csv", percent-decoded
    std::string query;    // "from=10", still encoded
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    // Takes the request target apart into path and query; false for anything but an origin-form
    // target ("/..."), a control byte, a broken escape or a decoded NUL in the path.
    bool set_target(std::string_view target);
    // The first header of that (lower-case) name, or empty.
    std::string_view header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    // The value of one query parameter, percent-decoded ("+" is a blank); empty when absent.
    std::string query_param(std::string_view name) const;
    // The value of one cookie from the Cookie header; empty when absent.
    std::string cookie(std::string_view name) const;
};

// Percent-decoding; false for a broken escape or a decoded NUL.
bool percent_decode(std::string_view in, std::string& out, bool plus_is_space);
// ASCII letters compared without case.
bool iequals(std::string_view a, std::string_view b);

} // namespace tarnovit::web
