// One controller per output: the lock keys of every driver (with made-up device identities, as
// no parallel port, relay board or GPIO chip is at hand) and the lock itself on real virtual
// port files held by another process.
#include "port/OutputLock.h"
#include "port/drivers/VirtualPortDriver.h"
#include "port/drivers/VirtualPortFile.h"
#include "tests/port/FakeOutputs.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnovit::port {
namespace {

namespace fs = std::filesystem;

// The locks of this test program in a directory of its own: test programs run side by side
// and must not meet in /run/lock.
struct OwnLockDir {
    std::string dir;
    OwnLockDir() {
        std::string t = (fs::temp_directory_path() / "tarnovit-locks-XXXXXX").string();
        if (::mkdtemp(t.data())) dir = t;
        ::setenv("TARNOVIT_LOCK_DIR", dir.c_str(), 1);
    }
    ~OwnLockDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
} const own_lock_dir;

TEST(OutputLockKeys, NameTheDeviceItselfAndAreSafeFileNames) {
    struct Case {
        std::string key, expected;
    };
    const std::vector<Case> cases = {
        {virtual_file_lock_key(makedev(8, 1), 1234567), "virtual-8-1-1234567"},
        {device_lock_key("ppdev", makedev(99, 0)), "ppdev-99-0"},
        {device_lock_key("ppdev", makedev(99, 1)), "ppdev-99-1"},
        {io_port_lock_key(0x378), "io-378"},
        {io_port_lock_key(0x3bc), "io-3bc"},
        {board_lock_key("ftdi", "A50285BI"), "ftdi-A50285BI"},
        {board_lock_key("hidrelay", "QAAMZ"), "hidrelay-QAAMZ"},
        // A serial is what a board reports: never a way out of the lock directory.
        {board_lock_key("hidrelay", "../../etc/x y"), "hidrelay-..%2F..%2Fetc%2Fx%20y"},
        {board_lock_key("ftdi", ".."), "ftdi-%.."},
        {board_lock_key("ftdi", ""), "ftdi-%"},
        {gpio_line_lock_key("gpiochip0", 17), "gpio-gpiochip0-17"},
        {gpio_line_lock_key("gpiochip0", 1), "gpio-gpiochip0-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.key, c.expected);
}

// A second slot on a board or line already held fails with the holder named; the first keeps
// it, and the second gets it once the first lets go.
TEST(OutputLockKeys, TheDriversOfBoardsAndLinesTakeThem) {
    const std::string me = "занят процессом " + std::to_string(::getpid());
    {
        auto w = std::make_shared<fake::FtdiWorld>();
        w->boards = {{"A50285BI"}};
        auto first = std::make_unique<FtdiDriver>("A50285BI", std::make_unique<fake::FtdiDouble>(w));
        FtdiDriver second("A50285BI", std::make_unique<fake::FtdiDouble>(w));
        ASSERT_TRUE(first->write(0x378, 1)) << first->last_error();
        EXPECT_FALSE(second.write(0x378, 2));
        EXPECT_EQ(second.last_error(), "Плата FTDI A50285BI: " + me);
        first.reset();
        EXPECT_TRUE(second.write(0x378, 2)) << second.last_error();
    }
    {
        auto w = std::make_shared<fake::HidWorld>();
        w->boards = {{"/dev/hidraw0", "USBRelay8", "QAAMZ"}};
        HidRelayDriver first("QAAMZ", std::make_unique<fake::HidDouble>(w));
        HidRelayDriver second("QAAMZ", std::make_unique<fake::HidDouble>(w));
        ASSERT_TRUE(first.write(0x378, 1)) << first.last_error();
        EXPECT_FALSE(second.write(0x378, 2));
        EXPECT_NE(second.last_error().find(me), std::string::npos) << second.last_error();
    }
    {
        auto w = std::make_shared<fake::GpioWorld>();
        w->chip("gpiochip0");
        GpioSpec a, b;
        std::string error;
        ASSERT_TRUE(parse_gpio_spec("gpiochip0:0,1,2,3,4,5,6,7", a, error)) << error;
        ASSERT_TRUE(parse_gpio_spec("gpiochip0:8,9,10,11,12,13,14,7", b, error)) << error;  // line 7 in both
        GpioDriver first(a, std::make_unique<fake::GpioDouble>(w));
        GpioDriver second(b, std::make_unique<fake::GpioDouble>(w));
        ASSERT_TRUE(first.write(0x378, 1)) << first.last_error();
        EXPECT_FALSE(second.write(0x378, 2));
        EXPECT_EQ(second.last_error(), "Чип GPIO gpiochip0: " + me);
    }
}

// Another controller, a process of its own, holds a virtual port file: this one's writes fail
// with its pid and leave the file as the holder wrote it, under any name of the file; they work
// again once the holder is gone.
TEST(OutputLock, AVirtualPortFileHeldByAnotherProcessIsNotWritten) {
    test::TempDir dir;
    const std::string file = dir.file("port");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        VirtualPortDriver d(file);
        const char ok = d.write(0x378, 0x41) ? 1 : 0;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    fs::create_hard_link(file, dir.file("other-name"));
    const std::string holder_text = "занят процессом " + std::to_string(holder);
    for (const std::string& name : {file, dir.file("other-name")}) {
        VirtualPortDriver d(name);
        EXPECT_FALSE(d.write(0x378, 0x00));
        EXPECT_EQ(d.last_error(), "Файл " + name + ": " + holder_text);
        EXPECT_EQ(read_last_byte(file), 0x41);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    VirtualPortDriver after(file);
    EXPECT_TRUE(after.write(0x378, 0x00)) << after.last_error();
    EXPECT_EQ(read_last_byte(file), 0x00);
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
} // namespace tarnovit::port
