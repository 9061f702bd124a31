// Liquid take-off: the valve follows the control temperature at every tick, the lift steps after
// each wait countdown.
#include "tests/regulation/TakeOffFixture.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::TakeOff;

namespace {

struct Moves {
    std::vector<int> up, down;
};

// Runs `ticks` ticks, the temperature of each given by `above(k)` (k from 1), and records at
// which ticks the lift started a move and whether the valve was closed after each.
template <typename Above> Moves run(TakeOff& h, int ticks, Above above, std::vector<bool>* closed = nullptr) {
    Moves m;
    for (int k = 1; k <= ticks; ++k) {
        if (above(k)) h.reading("90.0", "70.0");
        else h.reading("80.0", "70.0");
        h.tick_only();
        if (h.lift_up_on()) m.up.push_back(k);
        if (h.lift_down_on()) m.down.push_back(k);
        if (closed) closed->push_back(h.valve_closed());
        h.advance(1000);  // the move ends long before the next tick
    }
    return m;
}

} // namespace

TEST(LiquidTakeOff, AboveTheThresholdClosesAtEveryTickAndLiftsAfterEachWait) {
    TakeOff h;
    h.s().wait = "0";
    std::vector<bool> closed;
    Moves m = run(h, 25, [](int) { return true; }, &closed);
    EXPECT_EQ(m.up, (std::vector<int>{1, 12, 23}));
    EXPECT_TRUE(m.down.empty());
    EXPECT_EQ(closed, std::vector<bool>(25, true));
    EXPECT_EQ(h.s().News, "Дефлегматор зашкалил\r\nНасадка в норме\r\nКлапан закрыт");
}

TEST(LiquidTakeOff, ChangeOfDirectionDoesNotRestartTheCount) {
    TakeOff h;
    h.s().wait = "0";
    Moves m = run(h, 14, [](int k) { return k <= 5; });
    EXPECT_EQ(m.up, (std::vector<int>{1}));
    EXPECT_EQ(m.down, (std::vector<int>{12}));
    EXPECT_TRUE(h.valve_open());
}

TEST(LiquidTakeOff, WithoutTheWaitTheLiftMovesAtEveryTick) {
    TakeOff h;
    h.c->click("wait_ch");
    ASSERT_EQ(h.s().wait_ch, 0);
    Moves m = run(h, 4, [](int k) { return k <= 2; });
    EXPECT_EQ(m.up, (std::vector<int>{1, 2}));
    EXPECT_EQ(m.down, (std::vector<int>{3, 4}));
    EXPECT_EQ(h.s().wait, "10");  // untouched
}

TEST(LiquidTakeOff, ValveFollowsTheControlSensors) {
    struct Case {
        const char* label;
        int opstop;
        const char* t1;
        const char* t2;
        bool open;
    } cases[] = {
        {"dephlegmator exactly at 88.0 is not above", 3, "88.0", "70.0", true},
        {"one of two sensors above is enough", 3, "80.0", "77.1", false},
        {"dephlegmator alone: the packing is left out", 1, "80.0", "95.0", true},
        {"packing alone", 2, "95.0", "77.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TakeOff h;
        h.c->click("opstop(" + std::to_string(c.opstop) + ")");
        h.s().wait = "0";
        h.reading(c.t1, c.t2);
        h.tick_only();
        EXPECT_EQ(h.valve_open(), c.open);
        EXPECT_EQ(h.valve_closed(), !c.open);
        // The countdown was due: the lift moves down while open, up while closed.
        EXPECT_EQ(h.lift_down_on(), c.open);
        EXPECT_EQ(h.lift_up_on(), !c.open);
    }
}

TEST(LiquidTakeOff, ReadErrorAndManualControlEndTheTakeOffStep) {
    struct Case {
        const char* label;
        const char* command;  // valve control command, or nullptr
        const char* t2;
        const char* news;
        bool open;
    } cases[] = {
        {"read error", nullptr, "0.0", "Ошибка чтения температуры\r\nКлапан закрыт", false},
        {"manual close", "stp", "70.0", "Ручное управление.\r\nКлапан закрыт", false},
        {"manual open", "Start", "70.0", "Ручное управление.\r\nКлапан открыт", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TakeOff h;
        if (c.command) h.c->click(c.command);
        h.s().stab_temp = "10";  // the stable-temperature step would reset it
        h.s().wait = "0";
        h.reading("90.0", c.t2);
        for (int k = 0; k < 3; ++k) {
            h.tick_only();
            EXPECT_EQ(h.s().News, c.news);
            EXPECT_EQ(h.valve_open(), c.open);
            EXPECT_EQ(h.s().News_back, c.open ? rgb(200, 255, 200) : rgb(255, 200, 200));
            EXPECT_FALSE(h.lift_up_on() || h.lift_down_on());
            EXPECT_EQ(h.s().stab_temp, "10");
            EXPECT_EQ(h.last_tick_phases(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        }
    }
}

TEST(LiquidTakeOff, AnInactiveRowReadingZeroIsNoReadError) {
    TakeOff h;
    h.c->click("opstop(1)");  // the packing row is disabled and shows its threshold
    h.s().wait = "0";
    h.log({"90.0", "0"});
    h.tick_only();
    EXPECT_TRUE(h.valve_closed());
    EXPECT_TRUE(h.lift_up_on());
}
