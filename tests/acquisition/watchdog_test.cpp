// The logger watchdog: the staleness count, one restart, then the stop.
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarnovit;
using tarnovit::test::Harness;
using tarnovit::test::log_line;

namespace {

struct Watched : Harness {
    Watched() {
        s().Path = "/opt/logger/start";
        log({"78.0", "76.0"});
        started();
        s().liquid = false;
        tick();  // the first reading: a good tick
    }
    void stale_tick() { tick(); }  // the log does not move
    void good_tick() {
        log({"78.0", "76.0"});
        tick();
    }
    bool running() { return s().timer[1].enabled; }
};

} // namespace

TEST(Watchdog, SixthBadTickRestartsTwelfthStops) {
    Watched h;
    for (int i = 1; i <= 5; ++i) h.stale_tick();
    EXPECT_EQ(h.s().time_error, "5");
    EXPECT_TRUE(h.launcher.launched.empty());
    h.stale_tick();  // 6th
    EXPECT_EQ(h.launcher.launched, std::vector<std::string>{"/opt/logger/start"});
    EXPECT_EQ(h.s().time_error, "0");
    EXPECT_EQ(h.s().Ch_log_Tag, "1");
    for (int i = 7; i <= 11; ++i) h.stale_tick();
    EXPECT_TRUE(h.running());
    h.stale_tick();  // 12th
    EXPECT_FALSE(h.running());
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nВ логе темп-кипера не меняется время показаний");
    EXPECT_EQ(h.launcher.launched.size(), 1u);
    EXPECT_EQ(h.s().Ch_log_Tag, "0");
}

TEST(Watchdog, AGoodTickInBetweenForgetsTheRestart) {
    Watched h;
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    ASSERT_EQ(h.launcher.launched.size(), 1u);
    h.good_tick();
    EXPECT_EQ(h.s().Ch_log_Tag, "0");
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    EXPECT_EQ(h.launcher.launched.size(), 2u);
    EXPECT_TRUE(h.running());
}

TEST(Watchdog, ZeroToleranceRestartsOnTheFirstBadTickAndStopsOnTheSecond) {
    Watched h;
    h.s().time_error_def = "0";
    h.stale_tick();
    EXPECT_EQ(h.launcher.launched.size(), 1u);
    h.stale_tick();
    EXPECT_FALSE(h.running());
}

TEST(Watchdog, UncheckedCountsWithoutEnd) {
    Watched h;
    h.c->click("Ch_log");
    for (int i = 1; i <= 30; ++i) h.stale_tick();
    EXPECT_EQ(h.s().time_error, "30");
    EXPECT_TRUE(h.running());
    EXPECT_TRUE(h.launcher.launched.empty());
}

TEST(Watchdog, ActiveRowAtZeroMakesEveryTickBadInactiveRowIsNotLookedAt) {
    Watched h;
    for (int i = 0; i < 3; ++i) {
        h.log({"0.0", "76.0"});
        h.tick();
    }
    EXPECT_EQ(h.s().time_error, "3");

    Watched k;
    k.c->click("opstop(2)");  // dephlegmator row inactive
    for (int i = 0; i < 3; ++i) {
        k.log({"0.0", "76.0"});
        k.tick();
    }
    EXPECT_EQ(k.s().time_error, "0");
}

TEST(Watchdog, PaddingOnlyDifferencesCompareEqual) {
    Watched h;
    const std::string cols = log_line("", {"78.0", "76.0"}).substr(8);
    h.log_raw("12:00:9 " + cols + "\r\n");
    h.tick();
    ASSERT_EQ(h.s().time_error, "0");
    h.log_raw(" 12:00:9" + cols + "\r\n");
    h.tick();
    EXPECT_EQ(h.s().time_log2, "12:00:9");
    EXPECT_EQ(h.s().time_error, "1");
}

// A log that cannot be read is a bad tick: the same restart, then the stop, as a log whose
// time stands; every tick's news names the read failure until the stop.
TEST(Watchdog, UnreadableLogRestartsThenStops) {
    struct Case {
        const char* label;
        void (*spoil)(Watched&);
    } cases[] = {
        {"removed", [](Watched& h) { std::filesystem::remove(h.s().LogPath1); }},
        {"a directory in its place",
         [](Watched& h) {
             std::filesystem::remove(h.s().LogPath1);
             std::filesystem::create_directory(h.s().LogPath1);
         }},
        {"path changed to a missing file", [](Watched& h) { h.s().LogPath1 = h.dir.file("none.log"); }},
    };
    for (const Case& c : cases) {
        Watched h;
        c.spoil(h);
        for (int i = 1; i <= 5; ++i) h.tick();
        EXPECT_EQ(h.s().time_error, "5") << c.label;
        EXPECT_NE(h.s().News.find(h.s().LogPath1), std::string::npos) << c.label << ": " << h.s().News;
        EXPECT_TRUE(h.launcher.launched.empty()) << c.label;
        h.tick();  // 6th
        EXPECT_EQ(h.launcher.launched.size(), 1u) << c.label;
        for (int i = 7; i <= 11; ++i) h.tick();
        EXPECT_TRUE(h.running()) << c.label;
        h.tick();  // 12th
        EXPECT_FALSE(h.running()) << c.label;
        EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nВ логе темп-кипера не меняется время показаний") << c.label;
    }
}

TEST(Watchdog, UnreadableLogWithTheWatchdogOffCountsWithoutEnd) {
    Watched h;
    h.c->click("Ch_log");
    h.s().LogPath1 = h.dir.file("none.log");
    for (int i = 1; i <= 30; ++i) h.tick();
    EXPECT_EQ(h.s().time_error, "30");
    EXPECT_TRUE(h.running());
}

TEST(Watchdog, ALogBackWithANewTimeIsAGoodTick) {
    Watched h;
    const std::string path = h.s().LogPath1;
    h.s().LogPath1 = h.dir.file("none.log");
    for (int i = 1; i <= 3; ++i) h.tick();
    ASSERT_EQ(h.s().time_error, "3");
    h.s().LogPath1 = path;
    h.good_tick();
    EXPECT_EQ(h.s().time_error, "0");
}

TEST(Watchdog, PathThatCannotBeStartedIsReportedAndTheNextOverrunStops) {
    Watched h;
    h.launcher.working = false;
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    EXPECT_NE(h.s().News.find("/opt/logger/start"), std::string::npos) << h.s().News;
    EXPECT_TRUE(h.running());
    EXPECT_EQ(h.s().Ch_log_Tag, "1");
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    EXPECT_FALSE(h.running());
}

TEST(Watchdog, FirstTickComparesWithAnEmptyPreviousTime) {
    Harness h;
    h.log({"78.0", "76.0"});
    h.started();
    ASSERT_EQ(h.s().time_log1, "");
    h.tick();
    EXPECT_EQ(h.s().time_error, "0");
    EXPECT_EQ(h.s().time_log1, h.s().time_log2);
}
