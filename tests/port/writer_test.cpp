// The port writer: the byte, the driver state machine and its messages.
#include "port/PortWriter.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {
const std::string kFirst = "LPT driver error\r\ndlportio.dll";
const std::string kSecond = "LPT driver error\r\ninpout32.dll";
const std::string kInstall = "LPT driver error\r\nIstall dlportio.dll or inpout32.dll";
} // namespace

TEST(PortByte, BitIIsPinI) {
    struct Case {
        std::vector<int> high;
        int byte;
    } cases[] = {{{}, 0}, {{0}, 1}, {{7}, 128}, {{1, 3}, 10}, {{0, 1, 2, 3, 4, 5, 6, 7}, 255}};
    for (const auto& c : cases) {
        ControllerState s;
        for (int i : c.high) s.pin[i] = "1";
        EXPECT_EQ(port::port_byte(s), c.byte);
    }
}

TEST(PortWriter, DriverStateMachineCoversEveryTransition) {
    struct Case {
        const char* before;
        bool first_ok;
        bool second_ok;
        const char* after;
        std::vector<std::string> messages;
        int via;  // 0 = nothing reached the port
    } cases[] = {
        {"1", true, false, "1", {}, 1},
        {"1", false, true, "2", {kFirst}, 2},
        {"1", false, false, "3", {kFirst, kSecond}, 0},
        {"2", true, false, "1", {}, 1},
        {"2", false, true, "3", {kSecond}, 0},  // the second driver is not tried in state 2
        {"3", true, false, "1", {}, 1},
        {"3", false, true, "3", {kInstall}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("state ") + c.before + " first " + (c.first_ok ? "ok" : "fails") + " second " +
                     (c.second_ok ? "ok" : "fails"));
        Harness h;
        h.s().Form1_Tag = c.before;
        h.s().pin[1] = "1";
        h.d1.working = c.first_ok;
        h.d2.working = c.second_ok;
        port::LPT_set(*h.c);
        EXPECT_EQ(h.s().Form1_Tag, c.after);
        EXPECT_EQ(h.rec.messages, c.messages);
        ASSERT_EQ(h.rec.writes.size(), 1u);
        EXPECT_EQ(h.rec.writes[0].via, c.via);
        EXPECT_EQ(h.d1.written.size() + h.d2.written.size(), c.via ? 1u : 0u);
        if (c.via == 2) { EXPECT_EQ(h.d2.written.at(0), 2); }
        EXPECT_EQ(h.s().pin[1], "1");  // a failure never changes the image
    }
}

TEST(PortWriter, OnlyTheSecondDriverThenNeitherThenTheFirstComesBack) {
    Harness h;
    h.d1.working = false;
    port::LPT_set(*h.c);
    port::LPT_set(*h.c);
    port::LPT_set(*h.c);
    EXPECT_EQ(h.rec.messages, (std::vector<std::string>{kFirst, kSecond, kInstall}));
    EXPECT_EQ(h.d2.written.size(), 1u);
    EXPECT_EQ(h.s().Form1_Tag, "3");
    h.d1.working = true;
    h.rec.messages.clear();
    port::LPT_set(*h.c);
    EXPECT_EQ(h.s().Form1_Tag, "1");
    EXPECT_TRUE(h.rec.messages.empty());
    EXPECT_EQ(h.d1.written.size(), 1u);
}

TEST(PortWriter, MissingDriversCountAsFailingAndUnchangedImagesAreWrittenAgain) {
    Harness h;
    h.c->services().driver1 = nullptr;
    h.c->services().driver2 = nullptr;
    port::LPT_set(*h.c);
    EXPECT_EQ(h.s().Form1_Tag, "3");
    h.c->services().driver1 = &h.d1;
    port::LPT_set(*h.c);
    port::LPT_set(*h.c);
    EXPECT_EQ(h.d1.written, (std::vector<std::uint8_t>{0, 0}));
}

TEST(WindowCreation, WritesTheAllLowImageOnceBeforeTheLoad) {
    Harness h;
    h.c->create();
    ASSERT_GE(h.rec.writes.size(), 1u);
    EXPECT_EQ(h.rec.writes.front().byte, 0);
}
