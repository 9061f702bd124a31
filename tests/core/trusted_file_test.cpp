// The one rule for the files that steer the controller, on real files: owner, write rights,
// symlinks, and the mode of every file the controller creates whatever the umask.
#include "core/TrustedFile.h"
#include "settings/FileOps.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::test {
namespace {

namespace fs = std::filesystem;

// Another user and group known by number only: no account, no members listed.
constexpr uid_t kOther = 12345;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(TrustedFile, OwnerWriteRightsAndKindDecide) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* label;
        std::function<void(const std::string&)> make;
        std::string reason;  // after "файл "PATH"", empty: trusted
        bool needs_root = false;
    };
    const std::vector<Case> cases = {
        {"ours, 0644", [](const std::string& p) { ::chmod(p.c_str(), 0644); }, ""},
        {"ours, 0600", [](const std::string& p) { ::chmod(p.c_str(), 0600); }, ""},
        {"writable by all", [](const std::string& p) { ::chmod(p.c_str(), 0646); },
         " доступен на запись группе или всем (права 0646)"},
        {"writable by a group that holds others",
         [](const std::string& p) {
             ::chmod(p.c_str(), 0664);
             ASSERT_EQ(::chown(p.c_str(), static_cast<uid_t>(-1), kOther), 0);
         },
         " доступен на запись группе или всем (права 0664)", true},
        // Root's group, like a user-private group, holds its owner alone.
        {"writable by the owner's own group", [](const std::string& p) { ::chmod(p.c_str(), 0664); }, "", true},
        {"another user's", [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0); },
         " принадлежит другому пользователю (uid 12345)", true},
        {"a symlink to our file",
         [&dir](const std::string& p) {
             fs::remove(p);
             write_file(dir.file("target"), "x");
             fs::create_symlink(dir.file("target"), p);
         },
         " - символическая ссылка"},
        {"a directory",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         " - не обычный файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && !root) continue;  // giving a file away needs root
        const std::string path = dir.file("judged");
        fs::remove_all(path);
        write_file(path, "text");
        c.make(path);
        trust::Opened o = trust::open_trusted(path, ::geteuid());
        if (c.reason.empty()) {
            ASSERT_TRUE(o) << o.refused;
            std::string text;
            bool cut = true;
            int err = 0;
            EXPECT_TRUE(trust::read_all(o.fd, 100, text, cut, err));
            EXPECT_EQ(text, "text");
            ::close(o.fd);
        } else {
            EXPECT_FALSE(o);
            EXPECT_EQ(o.refused, "файл \"" + path + "\"" + c.reason);
        }
    }
    trust::Opened missing = trust::open_trusted(dir.file("missing"), ::geteuid());
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.err, ENOENT);
    EXPECT_EQ(missing.refused, "");
}

// Under umask 002 a file created with 0666 would be group-writable and refused by the rule
// above: the controller's own files are never created so.
TEST(TrustedFile, OurFilesAreCreatedWithoutGroupOrOtherWriteWhateverTheUmask) {
    TempDir dir;
    const mode_t old = ::umask(002);
    settings::PosixFileOps ops;
    int fd = -1;
    ASSERT_EQ(ops.create_new(dir.file("new"), dir.file("none"), fd), 0);
    ops.close(fd);
    // Replacing a file the operator opened to everyone keeps his bits but the write rights.
    write_file(dir.file("opened"), "x");
    ::chmod(dir.file("opened").c_str(), 0666);
    ASSERT_EQ(ops.create_new(dir.file("replacing"), dir.file("opened"), fd), 0);
    ops.close(fd);
    const int own = trust::create_own(dir.file("own"));
    ASSERT_GE(own, 0);
    ::close(own);
    ::umask(old);
    EXPECT_EQ(mode_of(dir.file("new")), 0644u);
    EXPECT_EQ(mode_of(dir.file("replacing")), 0644u);
    EXPECT_EQ(mode_of(dir.file("own")), 0644u);
    for (const char* f : {"new", "replacing", "own"}) {
        trust::Opened o = trust::open_trusted(dir.file(f), ::geteuid());
        EXPECT_TRUE(o) << o.refused;
        if (o) ::close(o.fd);
    }
}

} // namespace
} // namespace tarnovit::test
