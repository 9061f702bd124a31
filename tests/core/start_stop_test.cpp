// Starting and stopping the system.
#include "core/StartStop.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {
void bind(Harness& h) {
    h.s().role(OutputRole::ValveOpen)[1] = true;    // pin(0)  1
    h.s().role(OutputRole::ValveClose)[2] = true;   // pin(1)  2
    h.s().role(OutputRole::SystemStop)[3] = true;   // pin(2)  4
    h.s().role(OutputRole::CoilCooling)[6] = true;  // pin(5) 32
    h.s().role(OutputRole::PulseOutput)[7] = true;  // pin(6) 64
}
} // namespace

TEST(SystemStart, ClearsEveryPinAndTheReasonAndEnablesTheTick) {
    Harness h;
    bind(h);
    h.c->create();
    EXPECT_EQ(h.last_byte(), 2 | 4);  // stopped at start: valve closed, stop pin set
    EXPECT_FALSE(h.s().timer[Timer::Tick].enabled);
    h.s().otb = "500";
    h.s().stab_temp = "7";
    h.s().peregrev = "3";
    h.c->click("Start_sys_button");
    EXPECT_EQ(h.last_byte(), 0);
    EXPECT_EQ(h.s().News_Tag, "");
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
    EXPECT_TRUE(h.s().Auto);
    EXPECT_EQ(h.s().otb, "0");
    EXPECT_EQ(h.s().stab_temp, "0");
    EXPECT_EQ(h.s().peregrev, h.s().peregrev_def);
}

TEST(SystemStop, ByTheOperator) {
    Harness h;
    bind(h);
    h.log({"78.1", "76.5"});
    h.started();
    h.s().otb = "5000";
    h.c->click("Stop_sys_button");
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nОстановлено пользователем");
    EXPECT_EQ(h.s().otb, "0");
    EXPECT_EQ(h.s().pin[2], "1");
    EXPECT_EQ(h.s().pin[1], "1");
    EXPECT_EQ(h.s().pin[0], "0");
    EXPECT_EQ(h.last_byte(), 2 | 4);
    for (int id : {1, 3, 4, 8, 9}) EXPECT_FALSE(h.s().timer[id].enabled) << id;
    // A stop while stopped runs again and shows the new reason.
    h.s().News_Tag = "другая";
    system_stop(*h.c);
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nдругая");
}

TEST(SystemStop, PulsePinStaysHighUntilTimer7ConstantSignalDropsAtOnce) {
    Harness h;
    bind(h);
    h.log({"78.1", "76.5"});
    h.started();
    h.tick();
    ASSERT_EQ(h.s().pin[6], "1");
    h.c->click("Stop_sys_button");
    EXPECT_EQ(h.s().pin[6], "1");
    EXPECT_EQ(h.last_byte() & 64, 64);
    h.advance(1000);  // Timer7 ends the pulse
    EXPECT_EQ(h.last_byte() & 64, 0);
    h.advance(10000);
    EXPECT_EQ(h.s().pin[6], "0");

    Harness k;
    bind(k);
    k.s().Ch_pulse = 0;
    k.log({"78.1", "76.5"});
    k.started();
    k.tick();
    ASSERT_EQ(k.s().pin[6], "1");
    k.c->click("Stop_sys_button");
    EXPECT_EQ(k.s().pin[6], "0");
    EXPECT_EQ(k.last_byte(), 2 | 4);
}

TEST(SystemStop, LiftMoveUnderWayStillEndsByItsTimer) {
    Harness h;
    bind(h);
    h.s().role(OutputRole::LiftUp)[8] = true;  // pin(7)
    h.c->create();
    h.c->click("otbor_down_button");  // liquid: "Уменьшить отбор" moves the lift up
    h.s().pin[7] = "1";               // (should the command not be there yet)
    h.c->click("Stop_sys_button");
    EXPECT_EQ(h.s().pin[7], "1");
    h.c->fire_timer(Timer::LiftUp);
    EXPECT_EQ(h.s().pin[7], "0");
}

TEST(SystemStart, AfterAnyStopTheByteIsZeroAndTheReasonEmpty) {
    Harness h;
    bind(h);
    h.log({"99.9", "76.5"});  // emergency overheat
    h.started();
    h.tick();
    ASSERT_NE(h.s().News.find("Аварийный перегрев"), std::string::npos);
    h.c->click("Start_sys_button");
    EXPECT_EQ(h.last_byte(), 0);
    EXPECT_EQ(h.s().News_Tag, "");
}
