// Listening addresses, the token file and the token comparison.

#include "web/Access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::web {
namespace {

TEST(ListenAddress, FormsAndLoopback) {
    struct Row { const char* text; bool ok; const char* host; int port; bool loopback; };
    for (const Row& row : {Row{"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
                           Row{"localhost:80", true, "127.0.0.1", 80, true},
                           Row{"127.1.2.3:0", true, "127.1.2.3", 0, true},
                           Row{"[::1]:8080", true, "::1", 8080, true},
                           Row{"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
                           Row{"[::]:8080", true, "::", 8080, false},
                           Row{"192.0.2.2:8080", true, "192.0.2.2", 8080, false},
                           Row{"8080", false, "", 0, false},
                           Row{"::1:8080", false, "", 0, false},
                           Row{"127.0.0.1:", false, "", 0, false},
                           Row{"127.0.0.1:65536", false, "", 0, false},
                           Row{"127.0.0.1:80x", false, "", 0, false},
                           Row{"column.local:8080", false, "", 0, false}}) {
        ListenAddress a;
        std::string error;
        EXPECT_EQ(parse_listen_address(row.text, a, error), row.ok) << row.text;
        // The error text is filled exactly when parsing fails; both outputs are fresh for each
        // row, so nothing carries over.
        EXPECT_EQ(error.empty(), row.ok) << row.text << ": " << error;
        if (!row.ok) continue;
        EXPECT_EQ(a.host, row.host) << row.text;
        EXPECT_EQ(a.port, row.port) << row.text;
        EXPECT_EQ(is_loopback(a), row.loopback) << row.text;
    }
}

TEST(ListenAddress, OperatorUrl) {
    ListenAddress a;
    std::string error;
    ASSERT_TRUE(parse_listen_address("0.0.0.0:8080", a, error));
    EXPECT_EQ(page_url(a, 8080, "abc"), "http://127.0.0.1:8080/?token=abc");
    ASSERT_TRUE(parse_listen_address("[::1]:9", a, error));
    EXPECT_EQ(page_url(a, 9, ""), "http://[::1]:9/");
}

// The pairs cover a difference in the last character only, a mere prefix and an empty side, where
// a comparison bounded by the shorter length would wrongly say equal.
TEST(Token, ConstantTimeCompareIsEquality) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("", "a"));
}

class TokenFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() /
              ("tarnovit-token-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "http.token").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string& text, mode_t mode) {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode changes. Setting the mode explicitly makes it independent of the umask and of
        // an earlier write.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(TokenFile, GeneratedOnceWithMode0600ThenReused) {
    std::string token, again, error;
    ASSERT_TRUE(load_token(path, true, token, error)) << error;
    EXPECT_EQ(token.size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(load_token(path, true, again, error)) << error;
    EXPECT_EQ(again, token);
    // No temporary file may stay beside the token.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(TokenFile, GivenFileIsReadNotMade) {
    std::string token, error;
    // With false as the second argument a missing file is an error that names the path, and
    // nothing is generated.
    EXPECT_FALSE(load_token(path, false, token, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // Only the first line counts, without its surrounding blanks and carriage return; the
    // punctuation inside the token is kept.
    write("  my-token_0123456789~.  \r\nignored\n", 0600);
    ASSERT_TRUE(load_token(path, false, token, error)) << error;
    EXPECT_EQ(token, "my-token_0123456789~.");
}

// The second argument is true throughout, so a bad file that exists is refused rather than
// replaced by a generated token.
TEST_F(TokenFile, RefusedWhenOthersMayReadItOrItIsWeak) {
    std::string token, error;
    write("0123456789abcdef0123", 0644);
    EXPECT_FALSE(load_token(path, true, token, error));
    EXPECT_NE(error.find("0600"), std::string::npos) << error;
    // From here the mode is right, so the refusal comes from the content: first the length, then
    // the characters, as the next text is as long as the one above.
    write("short", 0600);
    EXPECT_FALSE(load_token(path, true, token, error));
    write("0123456789abcdef;x=1", 0600);
    EXPECT_FALSE(load_token(path, true, token, error));
    EXPECT_TRUE(token.empty());
    // The name must be free, since create_symlink throws when it already exists.
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/etc/passwd", path);
    EXPECT_FALSE(load_token(path, true, token, error));
}

} // namespace
} // namespace tarnovit::web
