// The operator's mode and valve control commands, the take-off buttons, and the pulse-width
// mode's manual share and tolerance controls.
#include "tests/regulation/TakeOffFixture.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::TakeOff;

namespace {

// Enable flags, in groups: take-off buttons (2) | tolerance: Dopusk2, dopusk, dopusk1 |
// manual share label and check box | manual share: manual_otb, manual_otb_1, manual_temp_CH.
std::string enables(const ControllerState& s) {
    auto e = [&](const char* name) { return s.find_control(name)->enabled ? '1' : '0'; };
    std::string out;
    out += e("otbor_up_button");
    out += e("otbor_down_button");
    out += ' ';
    out += e("Dopusk2");
    out += s.dopusk.enabled ? '1' : '0';
    out += e("dopusk1");
    out += ' ';
    out += e("manual_otb_2");
    out += e("manual_otb_Ch");
    out += ' ';
    out += s.manual_otb.enabled ? '1' : '0';
    out += e("manual_otb_1");
    out += e("manual_temp_CH");
    return out;
}

} // namespace

TEST(ModeCommands, ResetTheRunTimeFieldsAlsoForTheModeAlreadyChosen) {
    for (const char* mode : {"liquid", "par", "SHIM"}) {
        SCOPED_TRACE(mode);
        TakeOff h;
        h.c->click("stp");
        for (int round = 0; round < 2; ++round) {  // the second click chooses the chosen mode
            h.s().time3 = "7";
            h.s().peregrev = "3";
            h.s().voda_vkl = "9";
            h.s().stab_temp = "4";
            h.s().otb = "5000";
            const std::string pins = h.s().pin[0] + h.s().pin[1];
            ASSERT_TRUE(h.c->click(mode));
            EXPECT_EQ(h.s().time3, "2000");
            EXPECT_EQ(h.s().peregrev, "60");
            EXPECT_EQ(h.s().voda_vkl, "1000");
            EXPECT_EQ(h.s().stab_temp, "0");
            EXPECT_EQ(h.s().otb, "0");
            EXPECT_EQ(h.s().text_of("liquid").value() + h.s().text_of("par").value() + h.s().text_of("SHIM").value(),
                      std::string(mode) == "liquid" ? "100" : std::string(mode) == "par" ? "010" : "001");
            // The valve and its control are left alone.
            EXPECT_TRUE(h.s().stp);
            EXPECT_EQ(h.s().pin[0] + h.s().pin[1], pins);
        }
    }
}

TEST(ModeCommands, VapourKeepsACoolingDelayTheOthersCancelIt) {
    struct Case {
        const char* mode;
        bool delay_goes_on;
    } cases[] = {{"par", true}, {"liquid", false}, {"SHIM", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TakeOff h;
        h.c->click("par");
        h.s().time3 = "1500";
        h.reading("88.0", "70.0");
        h.tick_only();  // a delay of 1500 ms armed
        ASSERT_TRUE(h.on(3));
        h.c->click(c.mode);
        EXPECT_EQ(h.on(3), c.delay_goes_on);
        h.advance(1500);
        EXPECT_EQ(h.valve_open(), c.delay_goes_on);  // the delay's end starts a pulse
        EXPECT_EQ(h.on(4), c.delay_goes_on);
    }
    // A pulse under way still ends by its timer after the mode changed.
    TakeOff h;
    h.c->click("par");
    h.reading("95.0", "70.0");
    h.tick_only();
    ASSERT_TRUE(h.valve_open() && h.on(4));
    h.c->click("liquid");
    h.advance(1000);
    EXPECT_FALSE(h.valve_open());
    EXPECT_FALSE(h.on(4));
}

TEST(ModeCommands, EnablesOfTheTakeOffButtonsToleranceAndManualShare) {
    struct Case {
        const char* label;
        std::vector<const char*> clicks;
        const char* expected;
    } cases[] = {
        {"start: liquid under automatic control", {}, "11 000 00 000"},
        {"pulse-width mode", {"SHIM"}, "11 111 11 000"},
        {"pulse-width mode with the manual share checked", {"SHIM", "manual_otb_Ch", "par", "SHIM"}, "11 111 11 111"},
        {"leaving the pulse-width mode", {"SHIM", "liquid"}, "11 000 00 000"},
        {"manual share on: the tolerance goes", {"SHIM", "manual_otb_Ch"}, "11 000 11 111"},
        {"manual share off again", {"SHIM", "manual_otb_Ch", "manual_otb_Ch"}, "11 111 11 000"},
        {"manual open", {"SHIM", "Start"}, "00 000 00 000"},
        {"manual close", {"SHIM", "manual_otb_Ch", "stp"}, "00 000 00 000"},
        // Automatic control offers both groups, where a click on the check box offers one.
        {"automatic after manual, manual share checked", {"SHIM", "manual_otb_Ch", "stp", "Auto"}, "11 111 11 111"},
        {"automatic outside the pulse-width mode", {"SHIM", "Start", "par", "Auto"}, "11 000 00 000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TakeOff h;
        for (const char* click : c.clicks) ASSERT_TRUE(h.c->click(click)) << click;
        EXPECT_EQ(enables(h.s()), c.expected);
    }
    // Leaving the mode keeps the check box as it is.
    TakeOff h;
    for (const char* click : {"SHIM", "manual_otb_Ch", "liquid"}) h.c->click(click);
    EXPECT_EQ(h.s().manual_otb_Ch, 1);
}

TEST(ValveCommands, TextsColoursAndValve) {
    struct Case {
        const char* mode;
        const char* command;
        const char* news;
        bool open;
    } cases[] = {
        {"liquid", "Start", "Клапан открыт", true},
        {"liquid", "stp", "Клапан закрыт", false},
        {"liquid", "Auto", "Клапан закрыт", false},
        {"par", "Auto", "Клапан закрыт", false},
        {"SHIM", "Start", "Ручное управление\r\nКлапан открыт", true},
        {"SHIM", "stp", "Ручное управление\r\nКлапан закрыт", false},
        {"SHIM", "Auto", "Авто управление\r\nКлапан зарыт", false},  // the text as it stands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.command);
        TakeOff h;
        h.c->click(c.mode);
        h.s().News = "old text";
        ASSERT_TRUE(h.c->click(c.command));
        EXPECT_EQ(h.s().News, c.news);
        EXPECT_EQ(h.s().News_back, c.open ? rgb(200, 255, 200) : rgb(255, 200, 200));
        EXPECT_EQ(h.valve_open(), c.open);
        EXPECT_EQ(h.valve_closed(), !c.open);
        EXPECT_EQ(h.s().Klapan_status, c.open ? "1" : "0");
        EXPECT_EQ(h.s().text_of("Start").value() + h.s().text_of("stp").value() + h.s().text_of("Auto").value(),
                  std::string(c.command) == "Start" ? "100" : std::string(c.command) == "stp" ? "010" : "001");
    }
}

TEST(ValveCommands, ManualControlHoldsTheValveAgainstACycleUnderWay) {
    struct Case {
        const char* mode;
        const char* command;
        bool open;
    } cases[] = {
        {"SHIM", "stp", false},  // the closed phase would end by opening the valve
        {"SHIM", "Start", true},
        {"par", "stp", false},  // the cooling pause would end by a pulse
        {"par", "Start", true},  // and the pulse by closing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.command);
        TakeOff h;
        h.c->click(c.mode);
        h.s().otb = "25000";
        h.s().time3 = "500";
        h.reading("88.0", "70.0");
        h.tick_only();
        ASSERT_TRUE(h.on(3) || h.on(8));
        h.c->click(c.command);
        int switched_at = 0;  // ms after the command, 0 = held for the whole period
        for (int ms = 100; ms < 2000 && !switched_at; ms += 100) {
            h.advance(100);
            if (h.valve_open() != c.open) switched_at = ms;
        }
        EXPECT_EQ(switched_at, 0);
    }
}

TEST(TakeOffButtons, ChangeTheTakeOffOfTheChosenMode) {
    struct Case {
        const char* mode;
        const char* field;
        const char* value;
        const char* button;
        const char* after;
    } cases[] = {
        {"SHIM", "otb", "99500", "otbor_up_button", "100000"},
        {"SHIM", "otb", "100000", "otbor_up_button", "100000"},
        {"SHIM", "otb", "25000", "otbor_up_button", "26000"},
        {"SHIM", "otb", "500", "otbor_down_button", "0"},
        {"SHIM", "otb", "1000", "otbor_down_button", "0"},
        {"SHIM", "otb", "25000", "otbor_down_button", "24000"},
        {"par", "time3", "2000", "otbor_down_button", "0"},
        {"par", "time3", "9000", "otbor_down_button", "5000"},
        {"par", "time3", "0", "otbor_up_button", "1000"},
        {"par", "time3", "abc", "otbor_up_button", "1000"},  // no number counts as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.field + " " + c.value + " " + c.button);
        TakeOff h;
        h.c->click(c.mode);
        h.c->edit_text(c.field, c.value);
        h.s().timer[Timer::CoolingDelay].enabled = true;  // a cooling start delay under way
        ASSERT_TRUE(h.c->click(c.button));
        EXPECT_EQ(*h.s().text_of(c.field), c.after);
        EXPECT_EQ(h.on(3), std::string(c.mode) != "par");  // the vapour buttons cancel the delay
    }
}

TEST(TakeOffButtons, LiquidModeMovesTheLift) {
    TakeOff h;
    h.c->click("otbor_up_button");  // more take-off: down
    EXPECT_TRUE(h.lift_down_on());
    EXPECT_FALSE(h.lift_up_on());
    h.advance(100);
    EXPECT_FALSE(h.lift_down_on());
    h.c->click("otbor_down_button");  // less take-off: up
    EXPECT_TRUE(h.lift_up_on());
    EXPECT_EQ(h.s().timer[Timer::LiftUp].interval, 400);
}

TEST(TakeOffButtons, AreRefusedUnderManualControl) {
    TakeOff h;
    h.c->click("Start");
    EXPECT_FALSE(h.c->click("otbor_up_button"));
    EXPECT_FALSE(h.lift_down_on());
}

TEST(TakeOffButtons, AFailingOperationTellsTheOperatorAndChangesNothing) {
    struct Case {
        const char* label;
        const char* mode;
        const char* field;
        const char* value;
        const char* button;
        const char* first_line;
        const char* reason;  // part of the description
    } cases[] = {
        {"otb that is no number", "SHIM", "otb", "abc", "otbor_up_button", "Отбор не изменен", "otb: \"abc\""},
        {"otb that is no number, down", "SHIM", "otb", "abc", "otbor_down_button", "Отбор не изменен",
         "otb: \"abc\""},
        {"lift length that is no number", "liquid", "lift_up_def", "4 cm", "otbor_down_button",
         "Подъемник не сдвинут", "lift_up_def"},
        {"lift move beyond the timer range", "liquid", "lift_speed", "70000", "otbor_down_button",
         "Подъемник не сдвинут", "Timer5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TakeOff h;
        h.c->click(c.mode);
        h.c->edit_text(c.field, c.value);
        const std::string otb = h.s().otb;
        EXPECT_TRUE(h.c->click(c.button));
        EXPECT_EQ(h.s().News.substr(0, h.s().News.find("\r\n")), c.first_line) << h.s().News;
        EXPECT_NE(h.s().News.find(c.reason), std::string::npos) << h.s().News;
        EXPECT_EQ(h.s().otb, otb);
        EXPECT_FALSE(h.on(5) || h.lift_up_on());
        // The controller goes on.
        h.reading("80.0", "70.0");
        h.tick_only();
        EXPECT_TRUE(h.on(1));
    }
}

TEST(PwmSettings, ManualShareAndToleranceDisplays) {
    for (char sep : {'.', ','}) {
        SCOPED_TRACE(sep);
        TakeOff h(sep);
        h.c->click("SHIM");
        ASSERT_TRUE(h.c->change_scale("dopusk", 15));
        EXPECT_EQ(h.s().dopusk1, sep == '.' ? "1.5" : "1,5");
        EXPECT_EQ(h.s().News, "Файл настроек сохранен");  // the change saves the settings
        h.c->click("manual_otb_Ch");
        h.s().News = "";
        ASSERT_TRUE(h.c->change_scale("manual_otb", 37));
        EXPECT_EQ(h.s().manual_otb_1, "37");
        EXPECT_EQ(h.s().News, "");  // nothing saved
    }
}
