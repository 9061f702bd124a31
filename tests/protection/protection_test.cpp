// Protective stops and coil cooling, ticks on the simulated clock.
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {

// Tank on column 3, condenser output on column 4; no mode, so only the protective phases act.
struct Column : Harness {
    Column() {
        s().kub[3] = true;
        s().kul[4] = true;
        s().role(OutputRole::CoilCooling)[6] = true;  // pin(5)
        s().role(OutputRole::SystemStop)[3] = true;   // pin(2)
    }
    void start() {
        log({"78.0", "76.0", "60.0", "25.0"});
        started();
        s().liquid = false;
    }
    void reading(const std::string& tank, const std::string& condenser, const std::string& deph = "78.0") {
        log({deph, "76.0", tank, condenser});
        tick();
    }
    bool running() { return s().timer[Timer::Tick].enabled; }
};

} // namespace

TEST(TankLimit, EqualDoesNotStopOneTenthAboveStops) {
    Column h;
    h.start();
    h.reading("88.0", "25.0");
    EXPECT_TRUE(h.running());
    h.reading("88.1", "25.0");
    EXPECT_FALSE(h.running());
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nДостигнут предел температуры бака");
    EXPECT_EQ(h.s().pin[2], "1");
}

TEST(TankLimit, NoTankSensorNeverStops) {
    Harness h;
    h.log({"78.0", "76.0", "99.0"});
    h.started();
    for (int i = 0; i < 3; ++i) {
        h.log({"78.0", "76.0", "98.5"});
        h.tick();
    }
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
}

TEST(OverheatCounter, ZeroStopsFirstAndSkipsTheLaterPhases) {
    Column h;
    h.start();
    h.s().peregrev = "0";
    h.rec.phases.clear();
    h.reading("95.0", "95.0");  // tank above as well: the reason is still the counter
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев");
    EXPECT_EQ(h.rec.phases, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(CondenserOverheat, StopsOnThe61stTickAboveAndOneTickBelowResets) {
    Column h;
    h.start();
    h.reading("60.0", "25.0");
    EXPECT_EQ(h.s().net_vodi, "60");
    for (int i = 1; i <= 30; ++i) h.reading("60.0", "90.0");
    EXPECT_EQ(h.s().net_vodi, "30");
    h.reading("60.0", "88.0");  // at the threshold: not above, resets
    EXPECT_EQ(h.s().net_vodi, "60");
    for (int i = 1; i <= 60; ++i) h.reading("60.0", "90.0");
    EXPECT_TRUE(h.running());
    EXPECT_EQ(h.s().net_vodi, "0");
    h.reading("60.0", "90.0");
    EXPECT_FALSE(h.running());
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев холодильника");
}

TEST(CondenserOverheat, EmptyCounterStartsFromItsStartValueAndZeroStartStopsAtOnce) {
    Column h;
    h.start();
    ASSERT_EQ(h.s().net_vodi, "");
    h.reading("60.0", "90.0");
    EXPECT_EQ(h.s().net_vodi, "59");

    Column z;
    z.s().net_vodi_def = "0";
    z.start();
    z.reading("60.0", "90.0");
    EXPECT_EQ(z.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев холодильника");
}

TEST(EmergencyOverheat, TwoSensorsStopTwiceAndTheNewsNamesTheLater) {
    Column h;
    h.start();
    h.rec.writes.clear();
    h.s().V[3].value = 1000;  // keep the tank limit out of the way
    h.reading("99.5", "25.0", "99.5");
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nАварийный перегрев\r\nБак");
    // Each stop writes three times (valve, cooling, stop pins), after phase 12's write.
    EXPECT_EQ(h.rec.writes.size(), 1u + 3u + 3u);
}

TEST(EmergencyOverheat, PackingAndCondenserNames) {
    struct Case {
        std::vector<std::string> cols;
        const char* name;
    } cases[] = {{{"78.0", "99.1", "60.0", "25.0"}, "Насадка"}, {{"78.0", "76.0", "60.0", "99.1"}, "охлаждение"}};
    for (const auto& c : cases) {
        Column h;
        h.s().V[4].value = 1000;
        h.start();
        h.log(c.cols);
        h.tick();
        EXPECT_EQ(h.s().News, std::string("СИСТЕМА ОСТАНОВЛЕНА\r\nАварийный перегрев\r\n") + c.name);
    }
}

TEST(EmergencyOverheat, InactiveRowNeverStops) {
    Harness h;
    h.c->click("opstop(1)");  // packing row disabled
    h.log({"78.0", "99.9"});
    h.started();
    h.c->click("opstop(1)");
    h.tick();
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
}

TEST(CoilCooling, FollowsTheReadingTickByTickAndWritesEveryTick) {
    Column h;
    h.start();
    const char* readings[] = {"88.1", "88.0", "90.0", "87.0", "88.2"};
    const bool on[] = {true, false, true, false, true};
    for (int i = 0; i < 5; ++i) {
        h.rec.writes.clear();
        h.reading("60.0", readings[i]);
        ASSERT_FALSE(h.rec.writes.empty());
        EXPECT_EQ(h.s().pin[5], on[i] ? "1" : "0") << readings[i];
        EXPECT_EQ(h.rec.writes.back().byte & 32, on[i] ? 32 : 0);
    }
}

TEST(CoilCooling, NoCondenserSensorKeepsItOff) {
    Harness h;
    h.s().role(OutputRole::CoilCooling)[1] = true;
    h.log({"78.0", "76.0", "60.0", "99.0"});
    h.started();
    h.s().liquid = false;
    h.tick();
    EXPECT_EQ(h.s().pin[0], "0");
    EXPECT_EQ(h.s().net_vodi, "60");
}

// A protective counter is never switched off by its own start value: a counter at or past 0
// stops, and a start value (or count) that is no number stops at once with a text naming it.
TEST(ProtectiveCounters, NeitherLettersNorFractionsNorNegativesSwitchAStopOff) {
    struct Case {
        const char* label;
        const char* field;  // the text field set before the start
        const char* value;
        int ticks_to_stop;  // with the condenser above V(4) at every tick
        const char* news;
    } cases[] = {
        {"letters in net_vodi_def", "net_vodi_def", "6O", 1,
         "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев холодильника\r\nnet_vodi_def: \"6O\" - не число"},
        {"fractional net_vodi_def", "net_vodi_def", "1.5", 3, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев холодильника"},
        {"negative net_vodi_def", "net_vodi_def", "-1", 1, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев холодильника"},
        {"letters in peregrev_def", "peregrev_def", "6O", 1,
         "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев\r\nperegrev_def: \"6O\" - не число"},
        {"negative peregrev_def", "peregrev_def", "-1", 1, "СИСТЕМА ОСТАНОВЛЕНА\r\nПерегрев"},
    };
    for (const Case& c : cases) {
        Column h;
        h.c->edit_text(c.field, c.value);
        h.start();
        for (int i = 1; i < c.ticks_to_stop; ++i) h.reading("60.0", "90.0");
        EXPECT_TRUE(h.running()) << c.label;
        h.reading("60.0", "90.0");
        EXPECT_FALSE(h.running()) << c.label;
        EXPECT_EQ(h.s().News, c.news) << c.label;
        EXPECT_EQ(h.s().pin[2], "1") << c.label;  // the stop line
    }
}

TEST(ProtectiveCounters, ACondenserStartValueThatIsNoNumberDoesNotMatterWithoutASensor) {
    Column h;
    h.s().kul[4] = false;
    h.c->edit_text("net_vodi_def", "6O");
    h.start();
    for (int i = 0; i < 3; ++i) h.reading("60.0", "90.0");
    EXPECT_TRUE(h.running());
}
