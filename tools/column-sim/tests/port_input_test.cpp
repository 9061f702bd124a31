#include "tools/column-sim/PortInput.h"

#include "tools/column-sim/tests/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::column_sim {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(PortHeader, ReadsTheLastByteAndFollowsItsRewriteInPlace) {
    TempDir dir;
    const std::string port = dir.path("port");
    write_text(port, "last 037\n12000 888 5\n14000 888 37\n");
    PortRead r = read_port_header(port);
    ASSERT_EQ(r.status, PortReadStatus::ok);
    EXPECT_EQ(r.byte, 37);

    // The writer rewrites the header in place and appends a line.
    const int fd = ::open(port.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "16000 888 255\n", 14), 14);
    ::close(fd);
    const int fd2 = ::open(port.c_str(), O_WRONLY);
    ASSERT_GE(fd2, 0);
    ASSERT_EQ(::pwrite(fd2, "last 255\n", 9, 0), 9);
    ::close(fd2);
    r = read_port_header(port);
    ASSERT_EQ(r.status, PortReadStatus::ok);
    EXPECT_EQ(r.byte, 255);
}

TEST(PortHeader, ClassifiesFilesThatHoldNoByte) {
    struct Case {
        const char* label;
        const char* content;  // nullptr: no file
        PortReadStatus status;
    };
    const Case cases[] = {
        {"no file", nullptr, PortReadStatus::missing},
        {"empty", "", PortReadStatus::short_file},
        {"cut header", "last 00", PortReadStatus::short_file},
        {"zero", "last 000\n", PortReadStatus::ok},
        {"above a byte", "last 256\n", PortReadStatus::malformed},
        {"not digits", "last 0a1\n", PortReadStatus::malformed},
        {"no line end", "last 001 ", PortReadStatus::malformed},
        {"other word", "LAST 001\n", PortReadStatus::malformed},
        {"unpadded", "last 1\n\n\n", PortReadStatus::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string port = dir.path("port");
        if (c.content) write_text(port, c.content);
        const PortRead r = read_port_header(port);
        EXPECT_EQ(r.status, c.status);
        if (r.status == PortReadStatus::ok) {
            EXPECT_EQ(r.byte, 0);
        }
    }
}

TEST(PortHeader, UnreadablePathIsAFailureNamingIt) {
    TempDir dir;
    // A FIFO without a writer must not hold the read (and the simulator's signals) in open().
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string(dir.path()), fifo}) {
        SCOPED_TRACE(path);
        const PortRead r = read_port_header(path);
        EXPECT_EQ(r.status, PortReadStatus::failed);
        EXPECT_NE(r.error.find(path), std::string::npos);
    }
}

TEST(PortPins, ByteSwitchesTheActuatorsOfItsPins) {
    PinMap custom;
    custom.valve_open = 7;
    custom.valve_close = -1;
    custom.stop = -1;
    custom.coil = 0;
    struct Case {
        const char* label;
        std::uint8_t byte;
        PinMap pins;
        bool heater, valve, up, down, coil;
    };
    const Case cases[] = {
        {"all low", 0x00, PinMap{}, true, false, false, false, false},
        {"stop high", 0x04, PinMap{}, false, false, false, false, false},
        {"open pin only", 0x01, PinMap{}, true, true, false, false, false},
        {"open and close high", 0x03, PinMap{}, true, false, false, false, false},
        {"close pin only", 0x02, PinMap{}, true, false, false, false, false},
        {"lift and coil", 0x38, PinMap{}, true, false, true, true, true},
        {"pulse pin switches nothing", 0x40, PinMap{}, true, false, false, false, false},
        {"no close pin: open counts alone", 0x82, custom, true, true, false, false, false},
        {"no stop pin: heater always on", 0xff, custom, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Inputs in = inputs_from_port(c.byte, c.pins);
        EXPECT_EQ(in.heater_on, c.heater);
        EXPECT_EQ(in.valve_open, c.valve);
        EXPECT_EQ(in.lift_up, c.up);
        EXPECT_EQ(in.lift_down, c.down);
        EXPECT_EQ(in.coil_cooling, c.coil);
        EXPECT_FALSE(in.water_lost);
    }
}

} // namespace
} // namespace tarnovit::column_sim
