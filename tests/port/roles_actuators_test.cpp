// Role bindings and the actuator operations.
#include "port/Actuators.h"
#include "port/Roles.h"
#include "core/TickError.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {
Items8& items(Harness& h, OutputRole r) { return h.s().role(r); }
} // namespace

TEST(Roles, UnboundRoleChangesNoPinButStillWritesAndReports) {
    Harness h;
    h.s().par = false;
    port::vkl(*h.c);
    EXPECT_EQ(h.s().pin, (std::array<std::string, 8>{"0", "0", "0", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(h.rec.writes.size(), 1u);
    EXPECT_EQ(h.s().Caption, "СТАРТ");
    EXPECT_EQ(h.s().Klapan_status, "1");
    EXPECT_EQ(h.s().News_back, rgb(200, 255, 200));
}

TEST(Roles, ValveOpenAndCloseOnTheirPinsAndOnTheSamePin) {
    Harness h;
    items(h, OutputRole::ValveOpen)[1] = true;   // pin(0)
    items(h, OutputRole::ValveClose)[2] = true;  // pin(1)
    port::vkl(*h.c);
    EXPECT_EQ(h.s().pin[0], "1");
    EXPECT_EQ(h.s().pin[1], "0");
    EXPECT_EQ(h.last_byte(), 1);
    port::otkl(*h.c);
    EXPECT_EQ(h.s().pin[0], "0");
    EXPECT_EQ(h.s().pin[1], "1");
    EXPECT_EQ(h.last_byte(), 2);

    items(h, OutputRole::ValveClose)[2] = false;
    items(h, OutputRole::ValveClose)[1] = true;  // both roles on pin(0)
    port::vkl(*h.c);
    EXPECT_EQ(h.s().pin[0], "0");
    port::otkl(*h.c);
    EXPECT_EQ(h.s().pin[0], "0");
}

// A pin that loses its last role is cleared (a moved valve binding must not leave the old line
// energised); a pin that keeps another role keeps its level.
TEST(Roles, ClickTogglesOrMovesTheMarkAndClearsAPinLeftWithoutRole) {
    Harness h;
    h.c->create();
    h.c->click("ps(1)");
    EXPECT_TRUE(items(h, OutputRole::ValveOpen)[1]);
    h.c->click("Start");  // manual open through the command, not essential: set the pin directly
    h.s().pin[0] = "1";   // the valve is open on pin 2
    h.c->click("ps(3)");  // move: save, load (Auto closes the valve on the new pin only)
    EXPECT_FALSE(items(h, OutputRole::ValveOpen)[1]);
    EXPECT_TRUE(items(h, OutputRole::ValveOpen)[3]);
    EXPECT_EQ(h.s().pin[0], "0");
    EXPECT_EQ(h.s().pin[2], "0");
    EXPECT_EQ(h.last_byte(), 0);
    h.c->click("ps(3)");  // the checked item: unbound
    EXPECT_EQ(items(h, OutputRole::ValveOpen), Items8{});

    items(h, OutputRole::CoilCooling)[4] = true;
    h.c->click("ps(4)");
    h.s().pin[3] = "1";  // the valve open on a pin the coil cooling shares
    h.c->click("ps(5)");
    EXPECT_EQ(h.s().pin[3], "1");
}

TEST(Roles, SeveralMarksFromAFileSwitchTogetherAndAClickLeavesOne) {
    Harness h;
    items(h, OutputRole::CoilCooling)[2] = true;
    items(h, OutputRole::CoilCooling)[5] = true;
    port::vkl2(*h.c);
    EXPECT_EQ(h.s().pin[1], "1");
    EXPECT_EQ(h.s().pin[4], "1");
    port::otkl2(*h.c);
    EXPECT_EQ(h.s().pin[1], "0");
    EXPECT_EQ(h.s().pin[4], "0");
    h.c->create();
    h.c->click("zm(7)");
    EXPECT_EQ(items(h, OutputRole::CoilCooling), (Items8{false, false, false, false, false, false, false, true, false}));
}

TEST(Roles, PulseClickClearsTheClickedItemsPin) {
    Harness h;
    h.c->create();
    items(h, OutputRole::PulseOutput)[5] = true;
    h.s().pin[4] = "1";
    h.s().pin[2] = "1";
    h.c->click("puls(3)");
    EXPECT_TRUE(items(h, OutputRole::PulseOutput)[3]);
    EXPECT_EQ(h.s().pin[2], "0");
    EXPECT_EQ(h.s().pin[4], "0");  // the mark moved away: no role left
    h.s().pin[2] = "1";
    h.c->click("puls(3)");  // uncheck: the pin is cleared too
    EXPECT_EQ(h.s().pin[2], "0");
}

TEST(Roles, RoleClickWhileRunningReloadsKeepsTheStopLineLowAndSelectsAuto) {
    Harness h;
    items(h, OutputRole::SystemStop)[4] = true;  // pin(3)
    h.log({"78.1", "76.5"});
    h.started();
    EXPECT_EQ(h.last_byte(), 0);
    h.c->click("Start");
    h.c->click("pf(2)");
    EXPECT_TRUE(h.s().Auto);
    EXPECT_FALSE(h.s().Start);
    EXPECT_EQ(h.s().pin[3], "0");
    EXPECT_EQ(h.last_byte() & 8, 0);
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
}

TEST(OptionsView, ShowsTheParametersPanelAlone) {
    Harness h;
    h.c->create();
    for (int i = 0; i < 2; ++i) {
        h.c->click("settings");
        EXPECT_FALSE(h.s().control("F(4)").visible);
        EXPECT_TRUE(h.s().control("F(5)").visible);
        EXPECT_EQ(h.s().control("F(5)").left, 0);
        EXPECT_EQ(h.s().control("F(5)").top, 0);
        EXPECT_EQ(h.s().Form1_Width, 5640);
        EXPECT_EQ(h.s().Form1_Height, 5805);
        EXPECT_TRUE(h.s().control("Tune").enabled);
    }
}

TEST(ValveText, ReplacedInVapourAutoAppendedOtherwiseUntouchedInPulseWidth) {
    struct Case {
        bool liquid, par, shim, automatic;
        const char* after_vkl;
    } cases[] = {
        {false, true, false, true, "Клапан открыт"},
        // Appended on a line of its own, not run into the text before it.
        {true, false, false, true, "статус\r\nКлапан открыт"},
        {false, true, false, false, "статус\r\nКлапан открыт"},
        {false, false, true, true, "статус"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.s().liquid = c.liquid;
        h.s().par = c.par;
        h.s().SHIM = c.shim;
        h.s().Auto = c.automatic;
        h.s().News = "статус";
        port::vkl(*h.c);
        EXPECT_EQ(h.s().News, c.after_vkl);
        EXPECT_EQ(h.s().News_back, rgb(200, 255, 200));
        h.s().News = "статус";
        port::otkl(*h.c);
        std::string closed = c.after_vkl;
        if (auto p = closed.find("открыт"); p != std::string::npos) closed.replace(p, std::string("открыт").size(), "закрыт");
        EXPECT_EQ(h.s().News, closed);
        EXPECT_EQ(h.s().News_back, rgb(255, 200, 200));
        EXPECT_EQ(h.s().Caption, "СТОП");
        EXPECT_EQ(h.s().Klapan_status, "0");
    }
}

TEST(Lift, MoveUpWithTheDefaultsLastsFourSecondsWithAWriteAtEachEnd) {
    Harness h;
    items(h, OutputRole::LiftUp)[4] = true;    // pin(3)
    items(h, OutputRole::LiftDown)[5] = true;  // pin(4)
    port::lift_up(*h.c);
    EXPECT_EQ(h.s().pin[3], "1");
    EXPECT_EQ(h.rec.writes.size(), 1u);
    h.advance(500);
    port::lift_down(*h.c);  // overlaps the move up
    EXPECT_EQ(h.last_byte(), 8 | 16);
    h.advance(1000);  // down ends at 1500
    EXPECT_EQ(h.last_byte(), 8);
    h.advance(2499);
    EXPECT_EQ(h.s().pin[3], "1");
    h.advance(1);  // up ends at 4000
    EXPECT_EQ(h.s().pin[3], "0");
    EXPECT_EQ(h.rec.writes.size(), 4u);
    EXPECT_EQ(h.rec.writes[3].t, 4000);
    EXPECT_FALSE(h.s().timer[Timer::LiftUp].enabled);
}

TEST(Lift, DurationRulesWithBothSeparatorsAndOutOfRange) {
    struct Case {
        char sep;
        const char* length;
        const char* speed;
        int duration;  // -1: the operation fails
        const char* error = "";  // what its text shows of the duration
    } cases[] = {
        {'.', "1.5", "1001", 1502}, {',', "1,5", "1001", 1501}, {'.', "70", "1000", -1, ": 70000 мс"},
        {'.', "abc", "1000", -1},   {'.', "4", "1000", 4000},   {'.', "0", "1000", 0},
        {'.', "-1", "1000", -1, ": -1000 мс"},
        // Beyond what a 64-bit count holds, and beyond what a double holds: the real duration.
        {'.', "1e10", "1e10", -1, ": 100000000000000000000 мс"},
        {'.', "1e200", "1e200", -1, ": бесконечность мс"},
        {'.', "-1e200", "1e200", -1, ": -бесконечность мс"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.length) + " x " + c.speed);
        Harness h(c.sep);
        items(h, OutputRole::LiftUp)[1] = true;
        h.s().lift_up_def = c.length;
        h.s().lift_speed = c.speed;
        if (c.duration < 0) {
            try {
                port::lift_up(*h.c);
                ADD_FAILURE() << "no error";
            } catch (const TickError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            EXPECT_EQ(h.s().pin[0], "0");
            EXPECT_TRUE(h.rec.writes.empty());
            EXPECT_FALSE(h.s().timer[Timer::LiftUp].enabled);
        } else {
            port::lift_up(*h.c);
            EXPECT_EQ(h.s().timer[Timer::LiftUp].interval, c.duration);
            EXPECT_EQ(h.s().pin[0], "1");
        }
    }
}
