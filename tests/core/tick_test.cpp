// The control tick's frame: phase order, the error handler, heartbeat, period, working signal.
#include "tests/support/Harness.h"
#include "acquisition/Sensors.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {

std::vector<int> phases_of_last_tick(const std::vector<int>& all) {
    auto it = std::find(all.rbegin(), all.rend(), 1);
    return std::vector<int>(it.base() - 1, all.end());
}

} // namespace

TEST(Tick, RunsTheFourteenPhasesInOrder) {
    Harness h;
    h.log({"78.1", "76.5"});
    h.started();
    h.tick();
    EXPECT_EQ(phases_of_last_tick(h.rec.phases), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

// The take-off step still runs, on a read error of every active row; the readings stay.
TEST(Tick, MissingLogIsAReadErrorOfEveryActiveRowWithThePreviousReadings) {
    Harness h;
    h.log({"78.1", "76.5"});
    h.started();
    h.tick();
    ASSERT_EQ(h.s().T[1], "78.1");
    const std::string time_log1 = h.s().time_log1, time_error = h.s().time_error;

    h.s().LogPath1 = h.dir.file("gone.log");
    h.tick();
    EXPECT_EQ(phases_of_last_tick(h.rec.phases), (std::vector<int>{1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_NE(h.s().News.find("gone.log"), std::string::npos) << h.s().News;
    EXPECT_NE(h.s().News.find("Ошибка чтения температуры"), std::string::npos) << h.s().News;
    EXPECT_TRUE(acquisition::any_read_error(h.s()));
    EXPECT_EQ(h.s().T[1], "78.1");
    EXPECT_EQ(h.s().T[2], "76.5");
    EXPECT_EQ(h.s().time_log1, time_log1);
    // The tick is a bad one of the watchdog (see the watchdog's tests for what follows).
    EXPECT_EQ(h.s().time_error, std::to_string(std::stoi(time_error) + 1));
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
}

TEST(Tick, ProtectiveStopsJudgeTheLastReadingsWhenTheLogIsGone) {
    Harness h;
    h.s().kub[1] = true;  // tank on column 1
    h.log({"50.0", "76.5"});
    h.started();
    h.tick();
    h.log({"95.0", "76.5"});
    h.tick();  // tank above its 88 limit: stop
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nДостигнут предел температуры бака");
    h.c->click("Start_sys_button");
    h.s().LogPath1 = h.dir.file("gone.log");
    h.tick();
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nДостигнут предел температуры бака\r\n" + h.s().readings.log_error);
}

TEST(Tick, HeartbeatPrefixesTheCaptionWithElevenSpacesAfterEachTick) {
    Harness h;
    h.log({"78.1", "76.5"});
    h.c->create();
    h.advance(400);  // Timer2 runs once at start
    const std::string base = h.s().Caption;
    EXPECT_EQ(base.substr(0, 11), std::string(11, ' '));
    h.c->click("Start_sys_button");
    // The start's Auto command sets the caption "СТОП"; liquid mode operates the valve each tick.
    // With no mode checked the caption only gains spaces.
    h.s().liquid = false;
    const std::string before = h.s().Caption;
    h.tick();
    EXPECT_EQ(h.s().Shape1_fill, rgb(255, 0, 0));
    h.advance(400);
    EXPECT_EQ(h.s().Shape1_fill, kMenuColour);
    h.tick();
    h.advance(400);
    EXPECT_EQ(h.s().Caption, std::string(22, ' ') + before);
    EXPECT_FALSE(h.s().timer[Timer::Heartbeat].enabled);
}

TEST(Tick, CaptionStopsGrowingAfterTenHeartbeatsWithoutAValveOperation) {
    Harness h;
    h.log({"78.1", "76.5"});
    h.started();
    h.s().liquid = false;
    for (int i = 0; i < 30; ++i) {
        h.log({"78.1", "76.5"});
        h.tick();
    }
    h.advance(400);
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
    EXPECT_EQ(h.s().Caption, std::string(110, ' ') + "СТОП");
}

TEST(Tick, IntervalChangeSetsThePeriodUnlessTheLoadGuardHoldsIt) {
    Harness h;
    h.c->create();
    for (int v : {33, 60, 1}) {
        ASSERT_TRUE(h.c->change_scale("Interval", v));
        EXPECT_EQ(h.s().timer[Timer::Tick].interval, v * 1000);
        EXPECT_EQ(h.s().Inter, std::to_string(v));
    }
    h.s().V1_Tag = "0";
    h.s().News.clear();
    ASSERT_TRUE(h.c->change_scale("Interval", 45));
    EXPECT_EQ(h.s().timer[Timer::Tick].interval, 1000);
    EXPECT_EQ(h.s().Inter, "1");
    EXPECT_EQ(h.s().News, "");  // no save ran
    EXPECT_FALSE(h.c->change_scale("Interval", 61));
    EXPECT_FALSE(h.c->change_scale("Interval", 0));
}

TEST(Tick, NewPeriodTakesEffectForTheFollowingTicks) {
    Harness h;
    h.log({"78.1", "76.5"});
    h.started();
    h.advance(1000);
    h.c->change_scale("Interval", 5);  // restarts the count
    h.rec.timers.clear();
    h.advance(5000);
    ASSERT_FALSE(h.rec.timers.empty());
    EXPECT_EQ(h.rec.timers.front(), (std::pair<std::int64_t, int>{6000, 1}));
}

TEST(Tick, WorkingSignalPulsingAndConstant) {
    Harness h;
    h.s().roles[static_cast<int>(OutputRole::PulseOutput)][7] = true;  // pin(6), weight 64
    h.log({"78.1", "76.5"});
    h.started();
    h.s().liquid = false;  // no valve writes: only the frame's own port writes

    // Pulsing: the pin goes high with the port write of phase 12, and Timer7 drops it.
    h.rec.writes.clear();
    h.tick();
    ASSERT_FALSE(h.rec.writes.empty());
    EXPECT_EQ(h.rec.writes.front().byte & 64, 64);
    EXPECT_EQ(h.s().timer[Timer::WorkPulse].interval, 1000);
    h.advance(1000);
    EXPECT_EQ(h.last_byte() & 64, 0);
    EXPECT_EQ(h.s().pin[6], "0");

    // Constant: set and written in phase 2 of every tick, kept between ticks.
    h.c->click("Ch_pulse");
    EXPECT_EQ(h.s().Ch_pulse, 0);
    h.rec.writes.clear();
    h.advance(1000);  // to the next tick
    ASSERT_FALSE(h.rec.writes.empty());
    EXPECT_EQ(h.rec.writes.front().byte & 64, 64);
    h.advance(1500);
    EXPECT_EQ(h.s().pin[6], "1");
}

TEST(Tick, PulseTimeZeroOrNoNumberLeavesThePulsePinHigh) {
    for (const char* pulse : {"0", "abc"}) {
        SCOPED_TRACE(pulse);
        Harness h;
        h.s().roles[static_cast<int>(OutputRole::PulseOutput)][1] = true;
        h.log({"78.1", "76.5"});
        h.started();
        h.c->edit_text("pulse_time", pulse);
        h.tick();
        h.advance(1900);
        EXPECT_EQ(h.s().pin[0], "1");
        EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);  // the tick went on
        if (std::string(pulse) == "abc") {
            EXPECT_NE(h.s().News.find("pulse_time"), std::string::npos) << h.s().News;
        }
        // Phases 3 to 14 still ran.
        EXPECT_EQ(phases_of_last_tick(h.rec.phases).back(), 14);
    }
}

TEST(Tick, NoModeCheckedStillRunsTheProtectivePhases) {
    Harness h;
    h.log({"99.5", "76.5"});  // above hot (99.0) on the dephlegmator
    h.started();
    h.s().liquid = false;
    h.tick();
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nАварийный перегрев\r\nДефлегм");
}

TEST(Tick, ErrorInTheProtectivePhasesRunsThemAgainAndASecondErrorSkipsOnlyThatStep) {
    Harness h;
    h.s().kub[3] = true;  // tank on column 3
    h.log({"78.1", "76.5", "95.0"});
    h.started();
    h.s().liquid = false;
    h.s().V[3].value = 990;  // the first tick passes
    h.tick();
    h.s().V[3].value = 880;
    // The log stands, so the watchdog decides, and its restart mark is no number.
    h.s().time_error = "9";
    h.s().Ch_log_Tag = "abc";
    h.tick();
    // The watchdog fails twice (first and second pass); the tank limit still stops.
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nДостигнут предел температуры бака");
    EXPECT_FALSE(h.s().timer[Timer::Tick].enabled);
}
