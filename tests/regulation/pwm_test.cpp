// Pulse-width take-off: one cycle per tick period, closed for the rest of the period and open for
// the share otb; the share follows the temperatures or the operator's manual share.
#include "tests/regulation/TakeOffFixture.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::TakeOff;

namespace {

// Pulse-width mode under automatic control with the defaults (Interval 2, dopusk 1).
struct Pwm : TakeOff {
    Pwm() { c->click("SHIM"); }
    void stable() { reading("88.0", "70.0"); }
    void below() { reading("80.0", "70.0"); }
    // The click is sent only while the manual share is off, so a repeated call changes the
    // percentage without touching the switch again.
    void manual(int percent) {
        if (s().manual_otb_Ch != 1) c->click("manual_otb_Ch");
        c->set_scale("manual_otb", percent);
    }
};

} // namespace

// `otb` holds thousandths of a percent: 25000 is 25 %. With a period of 2000 ms the valve is
// closed for 1500 ms and open for the last 500 ms.
TEST(PwmTakeOff, EachTickRunsOneCycleClosedThenOpen) {
    Pwm h;
    h.s().otb = "25000";
    h.stable();
    // Drops what the set-up wrote, leaving only the cycles to compare.
    h.rec.writes.clear();
    h.advance(2000 * 6);
    std::vector<std::pair<std::int64_t, bool>> expected;
    // Ticks 2000 to 10000 give five whole cycles: the first opens at 3500 and closes at 4000, the
    // last closes at 12000. The cycle begun at 12000 opens only at 13500, past the time advanced
    // so far.
    for (std::int64_t tick = 2000; tick < 12000; tick += 2000) {
        expected.emplace_back(tick + 1500, true);
        expected.emplace_back(tick + 2000, false);
    }
    EXPECT_EQ(h.valve_changes(), expected);

    // Now 13500, the start of the sixth open phase; 500 ms later the period ends and the valve
    // closes again.
    h.advance(1500);
    EXPECT_EQ(h.s().News, "Отбор 25%\r\nклапан открыт");
    EXPECT_EQ(h.s().time3_S, "25");
    h.advance(500);
    EXPECT_EQ(h.s().News, "Отбор 25%\r\nклапан закрыт");
    // The run is shorter than the ten stable ticks after which a share can be raised, so the share
    // must be unchanged.
    EXPECT_EQ(h.s().otb, "25000");
}

// The limit is tested one step ahead: 99 % plus the step of 1 % reaches 100 %, so the valve stays
// open without a cycle, while 98 % plus 1 % is still short of it.
TEST(PwmTakeOff, ManualShare) {
    struct Case {
        const char* label;
        int percent;
        const char* otb;
        const char* news;  // "" when the tick leaves it
        bool open;
        bool cycle;
    } cases[] = {
        {"99 % plus step_up reaches 100 %: full take-off", 99, "100000", "Отбор максимальный", true, false},
        {"98 % runs cycles", 98, "98000", "", false, true},
        {"0 % stops the take-off", 0, "0", "Отбор остановлен", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Pwm h;
        h.manual(c.percent);
        h.reading("95.0", "70.0");  // above: the manual share takes no notice
        h.tick_only();
        EXPECT_EQ(h.s().otb, c.otb);
        if (*c.news) { EXPECT_EQ(h.s().News, c.news); }
        EXPECT_EQ(h.valve_open(), c.open);
        // Timer 8 runs the closed phase and timer 9 the open one. A cycle starts closed, so right
        // after the tick only 8 may run.
        EXPECT_EQ(h.on(8), c.cycle);
        EXPECT_FALSE(h.on(9));
        if (c.cycle) {
            // 98 % of 2000 ms is 1960 ms open, which leaves 40 ms closed.
            EXPECT_EQ(h.s().timer[Timer::PwmClosed].interval, 40);
            EXPECT_EQ(h.s().timer[Timer::PwmOpen].interval, 1960);
        }
    }
}

// With the temperature reaction switched on, a hot reading takes precedence over the manual share:
// the tick closes the valve before the 50 % is applied. Once the reading is back at the threshold,
// the next tick applies it.
TEST(PwmTakeOff, ManualShareWithTemperatureReactionClosesWhileAbove) {
    Pwm h;
    h.manual(50);
    h.c->click("manual_temp_CH");
    h.reading("88.1", "70.0");
    h.tick_only();
    EXPECT_EQ(h.s().News, "Дефлегматор зашкалил\r\nНасадка в норме\r\n");
    EXPECT_FALSE(h.valve_open());
    EXPECT_FALSE(h.on(8));
    EXPECT_EQ(h.s().otb, "0");  // the manual share was not applied
    h.stable();
    h.tick_only();
    EXPECT_EQ(h.s().otb, "50000");
    EXPECT_TRUE(h.on(8));
}

TEST(PwmTakeOff, AboveTheThreshold) {
    struct Case {
        const char* label;
        const char* t1;
        const char* t2;
        const char* otb;
        // "0" means that a change of the share is due at this tick.
        const char* wait;
        const char* otb_after;
        bool cycle;
    } cases[] = {
        {"beyond the tolerance, countdown not due: share kept, take-off paused", "88.2", "70.0", "50000", "5",
         "50000", false},
        {"beyond the tolerance, due: share lowered, take-off paused", "88.2", "70.0", "50000", "0", "46000", false},
        {"packing beyond the tolerance is enough with opstop(3)", "80.0", "77.2", "50000", "5", "50000", false},
        {"within the tolerance: share lowered when due, cycle", "88.05", "70.0", "50000", "0", "46000", true},
        {"within the tolerance, not due: cycle at the old share", "88.05", "70.0", "50000", "5", "50000", true},
        {"within the tolerance, share at most step_d: stopped, 0 when due", "88.05", "70.0", "3000", "0", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Pwm h;
        h.s().otb = c.otb;
        h.stable();
        h.tick_only();  // a cycle under way
        ASSERT_TRUE(h.on(8));
        // Set after the first tick, so that tick cannot alter the starting values of the one under
        // test.
        h.s().wait = c.wait;
        // A count other than zero, so that the reset by a hot tick is visible.
        h.s().stab_temp = "4";
        h.reading(c.t1, c.t2);
        h.tick_only();
        EXPECT_EQ(h.s().otb, c.otb_after);
        EXPECT_EQ(h.s().stab_temp, "0");
        EXPECT_EQ(h.on(8), c.cycle);
        // Without a cycle both phase timers must be off; a closed-phase timer left running would
        // open the valve later in the period.
        if (!c.cycle) {
            EXPECT_EQ(h.s().News, "Отбор остановлен");
            EXPECT_FALSE(h.on(9));
            EXPECT_FALSE(h.valve_open());
        }
    }
}

// A share of 0 runs no cycle, yet the stable ticks are still counted; otherwise take-off could not
// start again by itself.
TEST(PwmTakeOff, ZeroShareWithStableTemperature) {
    for (const char* wait : {"5", "0"}) {
        SCOPED_TRACE(std::string("wait ") + wait);
        Pwm h;
        h.s().wait = wait;
        h.stable();
        for (int k = 1; k <= 9; ++k) {
            h.tick_only();
            EXPECT_EQ(h.s().News, "Отбор остановлен");
            EXPECT_FALSE(h.valve_open());
            EXPECT_FALSE(h.on(8));
            EXPECT_EQ(h.s().stab_temp, std::to_string(k));
        }
        h.tick_only();  // the tenth stable tick
        EXPECT_EQ(h.s().stab_temp, "0");
        // The tenth tick resets the count in either case, but raises the share only when the
        // countdown is due. Starting from 5, ten stable ticks do not make it due. The raised share
        // of 1000 is 1 %, or 20 ms of the 2000 ms period.
        const bool due = std::string(wait) == "0";
        EXPECT_EQ(h.s().otb, due ? "1000" : "0");
        EXPECT_EQ(h.on(8), due);
        if (due) { EXPECT_EQ(h.s().timer[Timer::PwmOpen].interval, 20); }
    }
}

// Steps of 1000 lead from 97500 to 98500 and 99500. The next sum, 100500, passes the limit, so the
// share is set to exactly 100000 and the valve stays open.
TEST(PwmTakeOff, BelowTheThresholdRaisesTheShareUpToFullTakeOff) {
    Pwm h;
    h.c->click("wait_ch");  // every change due
    h.s().otb = "97500";
    h.below();
    h.tick_only();
    EXPECT_EQ(h.s().otb, "98500");
    EXPECT_TRUE(h.on(8));
    h.tick_only();
    EXPECT_EQ(h.s().otb, "99500");
    h.tick_only();  // one more step_up would reach 100 %
    EXPECT_EQ(h.s().otb, "100000");
    EXPECT_EQ(h.s().News, "Отбор максимальный");
    EXPECT_TRUE(h.valve_open());
}

// The interruption arrives in the open phase, where the valve is open and timer 9 is due to close
// it. Each cause has to stop that timer and set the valve itself.
TEST(PwmTakeOff, ReadErrorAndManualControlStopTheCycle) {
    struct Case {
        const char* label;
        const char* command;
        const char* t1;
        const char* news;
        bool open;
    } cases[] = {
        {"read error", nullptr, "0", "Ошибка чтения температуры\r\n", false},
        {"manual close", "stp", "88.0", "Ручное управление\r\nКлапан закрыт", false},
        {"manual open", "Start", "88.0", "Ручное управление\r\nКлапан открыт", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Pwm h;
        h.s().otb = "25000";
        h.stable();
        h.tick_only();
        // At 25 % the closed phase lasts 1500 ms, so this ends exactly where the valve opens.
        h.advance(1500);  // open phase under way
        ASSERT_TRUE(h.on(9));
        if (c.command) h.c->click(c.command);
        h.reading(c.t1, "70.0");
        // Runs out the rest of the period, so the old cycle has had its chance to act before the
        // state is checked.
        h.advance(500);
        h.tick_only();
        EXPECT_EQ(h.s().News, c.news);
        EXPECT_EQ(h.valve_open(), c.open);
        // After a manual open a leftover timer would close the valve against the operator; after a
        // close it could open it.
        EXPECT_FALSE(h.on(8) || h.on(9));
    }
}
