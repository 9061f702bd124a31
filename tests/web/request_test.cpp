// The request parser: what it accepts, what it refuses and where it stops reading.

#include "web/HttpRequest.h"

#include <gtest/gtest.h>

namespace tarnovit::web {
namespace {

struct Case {
    const char* label;
    std::string bytes;
    ParseStatus status;
    int http_status;
};

class ParseCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCases, StatusAndAnswer) {
    const Case& c = GetParam();
    HttpRequest req;
    const ParseResult r = parse_request(c.bytes, req);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.http_status, c.http_status) << c.label;
}

const std::string kHost = "Host: 127.0.0.1:8080\r\n";

INSTANTIATE_TEST_SUITE_P(Requests, ParseCases, ::testing::Values(
    Case{"get", "GET / HTTP/1.1\r\n" + kHost + "\r\n", ParseStatus::Done, 0},
    Case{"http 1.0 without host", "GET / HTTP/1.0\r\n\r\n", ParseStatus::Done, 0},
    Case{"head not finished", "GET / HTTP/1.1\r\n" + kHost, ParseStatus::Incomplete, 0},
    Case{"body not all there", "POST /stop HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\n\r\nab", ParseStatus::Incomplete, 0},
    Case{"1.1 without host", "GET / HTTP/1.1\r\n\r\n", ParseStatus::Bad, 400},
    Case{"http 2", "GET / HTTP/2.0\r\n" + kHost + "\r\n", ParseStatus::Bad, 400},
    Case{"absolute form", "GET http://x/ HTTP/1.1\r\n" + kHost + "\r\n", ParseStatus::Bad, 400},
    Case{"asterisk", "OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n", ParseStatus::Bad, 400},
    Case{"method with slash", "G/T / HTTP/1.1\r\n" + kHost + "\r\n", ParseStatus::Bad, 400},
    Case{"two blanks", "GET  / HTTP/1.1\r\n" + kHost + "\r\n", ParseStatus::Bad, 400},
    Case{"header without colon", "GET / HTTP/1.1\r\n" + kHost + "junk\r\n\r\n", ParseStatus::Bad, 400},
    Case{"folded header", "GET / HTTP/1.1\r\n" + kHost + "X: a\r\n b\r\n\r\n", ParseStatus::Bad, 400},
    Case{"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", ParseStatus::Bad, 400},
    Case{"control byte in value", "GET / HTTP/1.1\r\n" + kHost + "X: a\x01" "b\r\n\r\n", ParseStatus::Bad, 400},
    Case{"NUL escape in path", "GET /%00 HTTP/1.1\r\n" + kHost + "\r\n", ParseStatus::Bad, 400},
    Case{"broken escape", "GET /%4 HTTP/1.1\r\n" + kHost + "\r\n", ParseStatus::Bad, 400},
    Case{"chunked body", "POST /stop HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ParseStatus::Bad, 501},
    Case{"two lengths", "POST /stop HTTP/1.1\r\n" + kHost + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", ParseStatus::Bad, 400},
    Case{"signed length", "POST /stop HTTP/1.1\r\n" + kHost + "Content-Length: +1\r\n\r\nx", ParseStatus::Bad, 400},
    Case{"body too large", "POST /stop HTTP/1.1\r\n" + kHost + "Content-Length: 1025\r\n\r\n", ParseStatus::TooLarge, 413},
    Case{"length beyond 64 bits", "POST /stop HTTP/1.1\r\n" + kHost + "Content-Length: 99999999999999999999999\r\n\r\n", ParseStatus::TooLarge, 413},
    Case{"head too large, unfinished", "GET /" + std::string(9000, 'a'), ParseStatus::TooLarge, 431},
    Case{"head too large, finished", "GET / HTTP/1.1\r\n" + kHost + "X: " + std::string(9000, 'a') + "\r\n\r\n", ParseStatus::TooLarge, 431},
    Case{"too many headers", [] {
        std::string r = "GET / HTTP/1.1\r\n" + kHost;
        for (int i = 0; i < 48; ++i) r += "X" + std::to_string(i) + ": 1\r\n";
        return r + "\r\n";
    }(), ParseStatus::TooLarge, 431}),
    [](const auto& info) {
        std::string n = info.param.label;
        for (char& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Request, PartsOfTheRequestAreTakenApart) {
    HttpRequest req;
    const std::string bytes =
        "\r\nGET /journal%2Ecsv?from=10&x=a%20b+c HTTP/1.1\r\nHOST: h\r\nCookie: a=1; tarnovit_token=\"tok\" ; b=2\r\n"
        "Connection: keep-alive, Upgrade\r\n\r\nGET / HTTP/1.1\r\n";
    const ParseResult r = parse_request(bytes, req);
    ASSERT_EQ(r.status, ParseStatus::Done);
    // The pipelined request after it stays unread.
    EXPECT_EQ(bytes.substr(r.consumed), "GET / HTTP/1.1\r\n");
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/journal.csv");
    EXPECT_EQ(req.query_param("from"), "10");
    EXPECT_EQ(req.query_param("x"), "a b c");
    EXPECT_EQ(req.query_param("missing"), "");
    EXPECT_EQ(req.header("host"), "h");
    EXPECT_EQ(req.cookie("tarnovit_token"), "tok");
    EXPECT_EQ(req.cookie("b"), "2");
    EXPECT_EQ(req.cookie("tarnovit"), "");
    EXPECT_TRUE(req.keep_alive());
}

TEST(Request, KeepAliveFollowsVersionAndConnection) {
    HttpRequest req;
    ASSERT_EQ(parse_request("GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", req).status, ParseStatus::Done);
    EXPECT_FALSE(req.keep_alive());
    ASSERT_EQ(parse_request("GET / HTTP/1.0\r\n\r\n", req).status, ParseStatus::Done);
    EXPECT_FALSE(req.keep_alive());
    ASSERT_EQ(parse_request("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", req).status, ParseStatus::Done);
    EXPECT_TRUE(req.keep_alive());
}

TEST(Request, BodyOfItsLengthOnly) {
    HttpRequest req;
    const std::string bytes = "POST /stop HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcGET";
    const ParseResult r = parse_request(bytes, req);
    ASSERT_EQ(r.status, ParseStatus::Done);
    EXPECT_EQ(req.body, "abc");
    EXPECT_EQ(bytes.substr(r.consumed), "GET");
}

} // namespace
} // namespace tarnovit::web
