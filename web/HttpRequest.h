#pragma once
// One HTTP/1.1 request head (and a small body), parsed from the bytes a client sent. The parser
// is bounded: it never looks further than the limits below, so a client that sends an endless
// header or a huge body is refused before anything grows.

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
    int minor_version = 1;  // HTTP/1.x
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first header of that (lower-case) name, or empty.
    std::string_view header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // The value of one query parameter, percent-decoded ("+" is a blank); empty when absent.
    std::string query_param(std::string_view name) const;
    // The value of one cookie from the Cookie header; empty when absent.
    std::string cookie(std::string_view name) const;
    // Whether the connection stays open after the answer (HTTP/1.1 default, "Connection").
    bool keep_alive() const;
};

enum class ParseStatus {
    Incomplete,  // more bytes needed
    Done,        // `consumed` bytes form one request
    Bad,         // 400
    TooLarge,    // 431 for the head, 413 for the body
};

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    std::size_t consumed = 0;
    int http_status = 0;  // for Bad and TooLarge: the status to answer with
};

// Parses the request at the start of `buffer`. Pipelined requests after it stay in the buffer.
ParseResult parse_request(std::string_view buffer, HttpRequest& out, const RequestLimits& limits = {});

// Percent-decoding; false for a broken escape or a decoded NUL.
bool percent_decode(std::string_view in, std::string& out, bool plus_is_space);

} // namespace tarnovit::web
