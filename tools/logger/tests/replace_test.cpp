// The take-over's readings of the pid file and of /proc/locks.
#include "tools/logger/Replace.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

namespace tarnovit::logger {
namespace {

TEST(Replace, PidFileNamesOneOtherProcessOrNothing)
{
    struct Case {
        const char* text;
        pid_t pid;
    } cases[] = {{"4321\n", 4321}, {"4321", 4321}, {"4321 \n", 4321}, {"1\n", 0},  {"0\n", 0},
                 {"-5\n", 0},      {"100\n", 0},  {"12ab\n", 0},     {"", 0},     {" 4321\n", 0},
                 {"99999999999\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(pid_from_text(c.text, 100, error), c.pid);
        EXPECT_EQ(error.empty(), c.pid != 0);
    }
}

TEST(Replace, LockHolderIsTheWriterOfThatFile)
{
    const dev_t dev = ::makedev(0x08, 0x01);
    const std::string locks = "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF\n"
                              "1: -> FLOCK  ADVISORY  WRITE 999 08:01:5678 0 EOF\n"
                              "2: POSIX  ADVISORY  WRITE 77 08:01:5678 0 EOF\n"
                              "3: FLOCK  ADVISORY  READ 55 08:01:5678 0 EOF\n"
                              "4: FLOCK  ADVISORY  WRITE 66 fd:00:5678 0 EOF\n";
    EXPECT_TRUE(holds_flock(locks, 1234, dev, 5678));
    EXPECT_FALSE(holds_flock(locks, 1234, dev, 5679));                 // another file
    EXPECT_FALSE(holds_flock(locks, 999, dev, 5678));                  // only waiting for it
    EXPECT_FALSE(holds_flock(locks, 77, dev, 5678));                   // a POSIX lock, not a logger's
    EXPECT_FALSE(holds_flock(locks, 55, dev, 5678));                   // shared
    EXPECT_FALSE(holds_flock(locks, 66, dev, 5678));                   // another device
    EXPECT_TRUE(holds_flock(locks, 66, ::makedev(0xfd, 0x00), 5678));
    EXPECT_FALSE(holds_flock("", 1234, dev, 5678));
}

} // namespace
} // namespace tarnovit::logger
