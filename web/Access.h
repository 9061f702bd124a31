#pragma once
// Who may read the page and who may stop the column: the listening address, the access token
// and how a request proves it holds it.

#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::web {

struct ListenAddress {
    std::string host;  // numeric IPv4 or IPv6 address, without brackets
    int port = 0;      // 0: any free port (tests)
    bool ipv6 = false;
};

// "127.0.0.1:8080", "0.0.0.0:8080", "[::1]:8080", "localhost:8080". False with an operator
// text for anything else.
bool parse_listen_address(std::string_view text, ListenAddress& out, std::string& error);
// 127.0.0.0/8 and ::1: only this machine can connect.
bool is_loopback(const ListenAddress& address);
// "http://HOST:PORT/" for the operator, with the token as a query parameter when one is needed.
std::string page_url(const ListenAddress& address, int port, const std::string& token);
// The addresses a phone can use: for 0.0.0.0 or :: one per address of this machine's network
// interfaces (loopback last), else the one address.
std::vector<std::string> page_urls(const ListenAddress& address, int port, const std::string& token);

// Equal texts, in a time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// The token file: one line of text. When it does not exist and `create` is set, a new random
// token (32 bytes, hex) is written there with mode 0600. A file that others may read is
// refused: the token would not be secret.
bool load_token(const std::string& path, bool create, std::string& token, std::string& error);

struct AccessPolicy {
    bool token_required = false;
    std::string token;
    bool allow_stop = false;
};

} // namespace tarnovit::web
