// Number texts of the take-off that are no numbers: an error of the tick, told in the news
// panel, after which the tick still runs its protective phases.
#include "tests/regulation/TakeOffFixture.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::TakeOff;

TEST(TakeOffErrors, FieldWithLettersIsAnErrorOfTheTick) {
    struct Case {
        const char* label;
        const char* mode;
        const char* field;
        const char* value;
        const char* t1;
    } cases[] = {
        {"wait in the liquid mode", "liquid", "wait", "5x", "90.0"},
        {"wait in the vapour mode", "par", "wait", "5x", "90.0"},
        {"stab_temp in the vapour mode", "par", "stab_temp", "abc", "88.0"},
        {"stab_temp in the stable-temperature step of any mode", "liquid", "stab_temp", "abc", "80.0"},
        {"otb in the pulse-width mode", "SHIM", "otb", "abc", "88.0"},
        {"stab_temp in the pulse-width mode", "SHIM", "stab_temp", "abc", "88.0"},
        {"wait in the pulse-width mode", "SHIM", "wait", "5x", "90.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TakeOff h;
        h.c->click("kub(3)");  // a tank sensor on column 3 (limit 88.0)
        h.c->click(c.mode);
        h.s().time3 = "500";  // a cooling pause and pulse end within the tick period
        h.log({c.t1, "70.0", "20.0"});
        h.tick_only();
        h.advance(1900);
        ASSERT_TRUE(h.on(1));
        h.c->edit_text(c.field, c.value);
        h.tick_only();
        EXPECT_EQ(h.s().News, std::string(c.field) + ": \"" + c.value + "\" - не число");
        EXPECT_EQ(h.last_tick_phases(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        // The same error with the tank beyond its limit: the stop still comes in this tick.
        h.log({c.t1, "70.0", "95.0"});
        h.tick_only();
        EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nДостигнут предел температуры бака");
        EXPECT_FALSE(h.on(1));
    }
}

TEST(TakeOffErrors, LiquidValveOperationStaysTheLiftMoveDoesNot) {
    TakeOff h;
    h.c->edit_text("wait", "5x");
    h.reading("90.0", "70.0");
    h.tick_only();
    EXPECT_TRUE(h.valve_closed());
    EXPECT_FALSE(h.lift_up_on());
    EXPECT_EQ(h.s().wait, "5x");
}

TEST(TakeOffErrors, VapourDelayKeepsItsTextWhenTheRegulationFails) {
    TakeOff h;
    h.c->click("par");
    h.c->edit_text("stab_temp", "abc");
    h.reading("88.0", "70.0");
    h.tick_only();
    EXPECT_EQ(h.s().time3, "2000");
    EXPECT_FALSE(h.on(3));  // the delay was not armed
}
