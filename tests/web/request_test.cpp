// The request as the routes read it: the target taken apart, query parameters and cookies.

#include "web/HttpRequest.h"

#include <gtest/gtest.h>

namespace tarnovit::web {
namespace {

TEST(Request, PartsOfTheRequestAreTakenApart) {
    HttpRequest req;
    // The escaped dot is decoded in the path, the query turns both %20 and + into a space, and the
    // fragment is dropped.
    ASSERT_TRUE(req.set_target("/journal%2Ecsv?from=10&x=a%20b+c#frag"));
    req.headers = {{"host", "h"}, {"cookie", "a=1; tarnovit_token=\"tok\" ; b=2"}, {"host", "other"}};
    EXPECT_EQ(req.path, "/journal.csv");
    EXPECT_EQ(req.query_param("from"), "10");
    EXPECT_EQ(req.query_param("x"), "a b c");
    EXPECT_EQ(req.query_param("missing"), "");
    EXPECT_EQ(req.header("host"), "h");
    EXPECT_EQ(req.header_count("host"), 2u);
    // The quotes and the space before the semicolon are not part of the value.
    EXPECT_EQ(req.cookie("tarnovit_token"), "tok");
    EXPECT_EQ(req.cookie("b"), "2");
    // A name that only begins a longer cookie name finds nothing.
    EXPECT_EQ(req.cookie("tarnovit"), "");
}

TEST(Request, TargetsOtherThanAPathAreRefused) {
    HttpRequest req;
    // Among these are an escaped NUL, an escape cut short, a raw space and a raw DEL.
    for (const char* bad : {"", "*", "http://x/", "/%00", "/%4", "/a b", "/\x7f"}) EXPECT_FALSE(req.set_target(bad)) << bad;
    EXPECT_TRUE(req.set_target("/"));
}

} // namespace
} // namespace tarnovit::web
