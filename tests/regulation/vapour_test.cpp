// Vapour take-off: cooling pulses of voda_vkl ms with the pause time3 between them; the pause
// shortens while the column is too hot, down to maximum cooling, and lengthens otherwise.
#include "tests/regulation/TakeOffFixture.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::TakeOff;

namespace {

// Vapour mode under automatic control, started with the defaults.
struct Vapour : TakeOff {
    explicit Vapour(char sep = '.') : TakeOff(sep) { c->click("par"); }
    void above() { reading("90.0", "70.0"); }
    void below() { reading("80.0", "70.0"); }
    void stable() { reading("88.0", "70.0"); }  // the dephlegmator exactly at its threshold
    std::vector<std::int64_t> firings(int timer) const {
        std::vector<std::int64_t> t;
        for (auto [at, id] : rec.timers)
            if (id == timer) t.push_back(at);
        return t;
    }
};

} // namespace

TEST(VapourTakeOff, DefaultsAboveTheThresholdReachMaximumCoolingAndCountDownToTheStop) {
    Vapour h;
    ASSERT_EQ(h.s().wait, "10");
    h.above();
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        h.tick_only();
        EXPECT_EQ(h.s().News, "Клапан открыт");  // a pulse begins at every tick
        EXPECT_TRUE(h.valve_open());
        EXPECT_EQ(h.s().wait, std::to_string(10 - k));
        EXPECT_TRUE(h.on(3) && h.on(4));
        EXPECT_EQ(h.s().time3, "2000");
    }
    // Tick 11: the countdown is due and 2000 is less than step_d 4000.
    for (int k = 11; k <= 69; ++k) {
        SCOPED_TRACE(k);
        h.tick_only();
        EXPECT_EQ(h.s().peregrev, std::to_string(70 - k));
        EXPECT_EQ(h.s().News, "Максимум охлаждения!\r\nДо остановки " + std::to_string(70 - k) + " циклов ");
        EXPECT_TRUE(h.valve_open());
        EXPECT_FALSE(h.on(3) || h.on(4));
        EXPECT_EQ(h.s().time3, "0");
        EXPECT_EQ(h.s().wait, "10");  // from tick 12 on d = 0 skips the countdown
    }
    EXPECT_TRUE(h.on(1));
    h.tick_only();  // peregrev reaches 0: the overheat stop in the same tick
    EXPECT_EQ(h.s().peregrev, "0");
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев");
    EXPECT_FALSE(h.on(1));
    EXPECT_TRUE(h.valve_closed());
}

// A fractional start value steps past 0 (1.5, 0.5, -0.5): the stop comes when it does.
TEST(VapourTakeOff, AFractionalOverheatCountStopsWhenItPassesZero) {
    Vapour h;
    h.c->edit_text("peregrev_def", "1.5");
    h.c->click("par");  // the mode selection copies the start value
    h.s().time3 = "0";  // straight to maximum cooling
    h.above();
    h.tick_only();
    EXPECT_EQ(h.s().peregrev, "0.5");
    h.tick_only();
    EXPECT_EQ(h.s().peregrev, "-0.5");
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев");
    EXPECT_TRUE(h.valve_closed());
}

TEST(VapourTakeOff, DelayAtZeroGoesStraightToMaximumCooling) {
    Vapour h;
    h.s().time3 = "0";
    h.above();
    h.tick_only();
    EXPECT_EQ(h.s().News, "Максимум охлаждения!\r\nДо остановки 59 циклов ");
    EXPECT_EQ(h.s().wait, "10");  // the countdown was skipped, not advanced
}

TEST(VapourTakeOff, DelayEqualToTheStepStallsWithAZeroIntervalUntilTheNextHotTick) {
    Vapour h;
    h.s().time3 = "4000";
    h.s().wait = "0";
    h.above();
    h.tick_only();
    EXPECT_EQ(h.s().time3, "0");
    EXPECT_EQ(h.s().timer[Timer::CoolingDelay].interval, 0);
    EXPECT_EQ(h.s().timer[Timer::CoolingDelay].tag, "0");
    EXPECT_TRUE(h.on(3) && h.on(4));

    // Not above: the armed delay never runs out, so every tick ends the take-off step at once.
    h.stable();
    for (int k = 0; k < 5; ++k) {
        h.tick_only();
        EXPECT_EQ(h.s().stab_temp, "0");
        EXPECT_TRUE(h.on(3));
        EXPECT_FALSE(h.on(4));  // the pulse of the hot tick has ended
        EXPECT_TRUE(h.valve_closed());
    }
    EXPECT_TRUE(h.firings(3).empty());

    h.above();
    h.tick_only();
    EXPECT_EQ(h.s().News, "Максимум охлаждения!\r\nДо остановки 59 циклов ");
}

TEST(VapourTakeOff, FirstTickBelowAfterMaximumCoolingClosesRestoresAndArmsOneStepUp) {
    Vapour h;
    h.s().time3 = "0";
    h.above();
    h.tick_only();
    h.tick_only();
    ASSERT_EQ(h.s().peregrev, "58");
    ASSERT_TRUE(h.valve_open());

    h.below();
    h.tick_only();
    EXPECT_TRUE(h.valve_closed());
    EXPECT_EQ(h.s().News, "Клапан закрыт");
    EXPECT_EQ(h.s().peregrev, "60");
    EXPECT_EQ(h.s().time3, "1000");
    EXPECT_EQ(h.s().timer[Timer::CoolingDelay].interval, 1000);
    EXPECT_TRUE(h.on(3));
    EXPECT_FALSE(h.on(4));

    // The delay runs out and a pulse of voda_vkl follows; its end reports the delay.
    h.advance(1000);
    EXPECT_TRUE(h.valve_open());
    EXPECT_TRUE(h.on(4));
    EXPECT_FALSE(h.on(3));
    h.advance(999);
    EXPECT_TRUE(h.valve_open());
    h.advance(1);
    EXPECT_TRUE(h.valve_closed());
    EXPECT_EQ(h.s().time3_S, "1");
    EXPECT_EQ(h.s().News, "Охлаждение отключено на\r\n1\r\n секунд");
    EXPECT_EQ(h.s().News_back, rgb(255, 200, 200));
}

TEST(VapourTakeOff, APulseEndsOnTimeWhenTicksFallWithinIt) {
    Vapour h;
    h.s().voda_vkl_def = "3000";
    h.c->click("par");
    h.s().time3 = "500";
    h.stable();
    h.tick_only();
    h.advance(500);  // the delay runs out: a pulse of 3000 ms begins
    ASSERT_TRUE(h.valve_open());
    h.advance(1500);  // a tick within the pulse assigns its interval again
    h.advance(1499);
    EXPECT_TRUE(h.valve_open());
    h.advance(1);
    EXPECT_FALSE(h.valve_open());
    EXPECT_EQ(h.s().News, "Охлаждение отключено на\r\n0.5\r\n секунд");
}

TEST(VapourTakeOff, AHotTickDuringAPulseBeginsAWholePulse) {
    Vapour h;
    h.s().time3 = "1500";
    h.stable();
    h.tick_only();
    h.advance(1500);  // the pause runs out: a pulse until 1000 ms after this
    ASSERT_TRUE(h.on(4));
    h.reading("90.0", "70.0");
    h.advance(500);  // a hot tick: a pulse begins now and lasts voda_vkl
    h.advance(999);
    EXPECT_TRUE(h.valve_open());
    h.advance(1);
    EXPECT_FALSE(h.valve_open());
}

TEST(VapourTakeOff, DelaysBeyondAMinuteKeepTheWholeMinutesInTheTag) {
    struct Case {
        const char* time3;
        int interval;
        const char* tag;
    } cases[] = {
        {"60000", 60000, "0"}, {"100000", 40000, "1"}, {"120000", 60000, "1"},
        {"150000", 30000, "2"}, {"2000.5", 2000, "0"}, {"2001.5", 2002, "0"},
        // A remainder that rounds to 0 would never fire: the last minute takes it over.
        {"60000.3", 60000, "0"}, {"120000.4", 60000, "1"}, {"120000.5", 60000, "1"}, {"120000.6", 1, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time3);
        Vapour h;
        h.s().time3 = c.time3;
        h.stable();
        h.tick_only();
        EXPECT_EQ(h.s().timer[Timer::CoolingDelay].interval, c.interval);
        EXPECT_EQ(h.s().timer[Timer::CoolingDelay].tag, c.tag);
        EXPECT_TRUE(h.on(3));
    }
}

TEST(VapourTakeOff, DelayOf150SecondsFiresAt30And90And150Seconds) {
    Vapour h;
    h.s().time3 = "150000";
    h.stable();
    h.tick_only();
    const std::int64_t armed = h.clock.now_ms();
    h.advance(150000);
    std::vector<std::int64_t> fired;
    for (auto t : h.firings(3)) fired.push_back(t - armed);
    EXPECT_EQ(fired, (std::vector<std::int64_t>{30000, 90000, 150000}));
    EXPECT_TRUE(h.valve_open());  // the third firing started the pulse
    EXPECT_TRUE(h.on(4));
    EXPECT_FALSE(h.on(3));
    EXPECT_EQ(h.s().stab_temp, "1");  // the ticks in between evaluated nothing
}

TEST(VapourTakeOff, TenStableEvaluationsLengthenTheDelay) {
    Vapour h;
    h.s().time3 = "500";  // pause and pulse end within each tick period
    h.stable();
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        h.tick_only();
        EXPECT_FALSE(h.on(4));
        if (k < 10) {
            EXPECT_EQ(h.s().stab_temp, std::to_string(k));
            EXPECT_EQ(h.s().time3, "500");
        }
        h.advance(1600);
        EXPECT_FALSE(h.on(3) || h.on(4));  // idle at the next evaluation
    }
    EXPECT_EQ(h.s().stab_temp, "0");
    EXPECT_EQ(h.s().time3, "1500");
}

// The step grows the branch's working delay d. With a decimal comma, a delay written with a point
// reads as 500.5 and is written back "500,5": read again it would be 500.
TEST(VapourTakeOff, TheStableStepGrowsTheWorkingDelayNotTime3ReadAgain) {
    Vapour h(',');
    h.s().time3 = "500.5";
    h.s().stab_temp = "9";
    h.stable();
    h.tick_only();
    EXPECT_EQ(h.s().stab_temp, "0");
    EXPECT_EQ(h.s().time3, "1500,5");
}

TEST(VapourTakeOff, PulseOfZeroLengthNeverEndsAndHoldsTheValveOpen) {
    Vapour h;
    h.s().voda_vkl_def = "0";
    h.c->click("par");
    ASSERT_EQ(h.s().voda_vkl, "0");
    h.above();
    h.tick_only();
    EXPECT_EQ(h.s().timer[Timer::CoolingPulse].interval, 0);
    h.stable();
    for (int k = 0; k < 4; ++k) {
        h.tick_only();
        h.advance(1000);
        EXPECT_TRUE(h.valve_open());
        EXPECT_TRUE(h.on(4));
        EXPECT_EQ(h.s().stab_temp, "0");
    }
}

TEST(VapourTakeOff, ManualOpenIsClosedByTheTidyUpAndOpenedAgainAtEveryTick) {
    Vapour h;
    h.c->click("Start");
    h.above();
    for (int k = 0; k < 3; ++k) {
        h.rec.writes.clear();
        h.tick_only();
        std::vector<int> valve;
        for (const auto& w : h.rec.writes)
            if (w.t == h.clock.now_ms()) valve.push_back(w.byte & 3);
        // closed by the tidy-up, opened by the manual step, then the coil cooling's write
        EXPECT_EQ(valve, (std::vector<int>{2, 1, 1}));
        EXPECT_EQ(h.s().News, "Ручное управление.\r\nКлапан открыт");
        EXPECT_FALSE(h.on(3) || h.on(4));
    }
}

TEST(VapourTakeOff, ReadErrorAndManualCloseStopTheTimers) {
    struct Case {
        const char* label;
        const char* command;
        const char* t1;
        const char* news;
        bool open;
    } cases[] = {
        {"read error opens the cooling", nullptr, "0", "Ошибка чтения температуры\r\nКлапан открыт", true},
        {"manual close", "stp", "90.0", "Ручное управление.\r\nКлапан закрыт", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Vapour h;
        h.above();
        h.tick_only();  // a pulse and a delay under way
        ASSERT_TRUE(h.on(3) && h.on(4));
        if (c.command) h.c->click(c.command);
        h.reading(c.t1, "70.0");
        h.tick_only();
        EXPECT_EQ(h.s().News, c.news);
        EXPECT_EQ(h.valve_open(), c.open);
        EXPECT_FALSE(h.on(3) || h.on(4));
    }
}

TEST(VapourTakeOff, TimerEventsWithTextsThatAreNoNumbersLeaveNothingRunning) {
    {
        SCOPED_TRACE("Timer3 tag");
        Vapour h;
        h.stable();
        h.tick_only();  // delay of 2000 armed
        h.s().timer[Timer::CoolingDelay].tag = "abc";
        h.advance(2000);  // the tick ends the step at once, then Timer3 fires
        EXPECT_NE(h.s().News.find("Timer3.Tag"), std::string::npos) << h.s().News;
        EXPECT_NE(h.s().News.find("Задержка охлаждения отменена"), std::string::npos) << h.s().News;
        EXPECT_FALSE(h.on(3));
        EXPECT_FALSE(h.valve_open());
        h.tick_only();  // the regulation arms a fresh delay
        EXPECT_TRUE(h.on(3));
        EXPECT_EQ(h.s().timer[Timer::CoolingDelay].tag, "0");
        EXPECT_EQ(h.s().stab_temp, "2");
    }
    {
        SCOPED_TRACE("time3 at the end of a pulse");
        Vapour h;
        h.above();
        h.tick_only();  // a pulse under way
        h.c->edit_text("time3", "abc");
        h.advance(1000);
        EXPECT_NE(h.s().News.find("time3"), std::string::npos) << h.s().News;
        EXPECT_TRUE(h.valve_closed());
        EXPECT_FALSE(h.on(4));
    }
}
