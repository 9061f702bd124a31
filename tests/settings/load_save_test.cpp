// The settings load, the save, the defaults command and the apply buttons.
#include "tests/settings/SettingsFixture.h"

namespace tarnovit::test {
namespace {

const char* kLoadedNews = "Клапан закрыт\r\nФайл настроек загружен.\r\nИспользуются автосохраненные настройки.";

void expect_working_view(const ControllerState& s) {
    EXPECT_FALSE(s.find_control("F(1)")->visible);
    EXPECT_FALSE(s.find_control("F(2)")->visible);
    EXPECT_FALSE(s.find_control("F(5)")->visible);
    EXPECT_TRUE(s.find_control("F(4)")->visible);
    for (const char* menu : {"file", "Tune", "Work"}) EXPECT_TRUE(s.find_control(menu)->enabled) << menu;
    EXPECT_EQ(s.Form1_Width, 4185);
    EXPECT_EQ(s.Form1_Height, 5605);
}

TEST(SettingsLoad, FirstStartCreatesTheFileAndTheNextStartLoadsIt) {
    SettingsHarness h;
    h.c->timers().set_interval(Timer::Tick, 3000);
    h.c->create();
    EXPECT_EQ(h.file(), first_start_file());
    EXPECT_EQ(h.s().News, "Клапан закрыт\r\nФайл настроек не найден.\r\nСоздан файл с настройками по умолчанию.\r\n"
                          "Проверьте состояние всех настроек.");
    EXPECT_EQ(h.s().timer[Timer::Tick].interval, 3000);  // no file was read, so the period stays
    EXPECT_TRUE(h.s().TopMost);
    EXPECT_TRUE(h.s().Auto);
    EXPECT_EQ(h.s().V1_Tag, "1");
    expect_working_view(h.s());

    auto next = h.next_start();
    next->create();
    EXPECT_EQ(next->state().News, kLoadedNews);
    EXPECT_EQ(h.file(), first_start_file());
}

TEST(SettingsLoad, TickPeriodFollowsLine74AndInterKeepsLine73) {
    SettingsHarness h;
    h.put(edited_file({{73, "7"}, {74, " 45 "}}));
    h.c->create();
    EXPECT_EQ(h.s().Interval.value, 45);
    EXPECT_EQ(h.s().timer[Timer::Tick].interval, 45000);
    EXPECT_EQ(h.s().Inter, "7");
}

// The guard keeps the thresholds' change events from rewriting their texts and saving.
TEST(SettingsLoad, AThresholdAndItsTextAreTakenAsStored) {
    SettingsHarness h;
    h.put(edited_file({{68, " 900 "}, {63, "55"}}));
    h.c->create();
    EXPECT_EQ(h.s().V[1].value, 900);
    EXPECT_EQ(h.s().T2[1], "55");
}

TEST(SettingsLoad, AToleranceThatDiffersSavesNothingDuringTheRead) {
    SettingsHarness h;
    FaultyFileOps ops;
    h.c->services().settings_file_ops = &ops;
    // A flag and a check mark the save would write otherwise, so that any write would show.
    h.put(edited_file({{1, "1"}, {80, "true"}, {109, " 20 "}}));
    const std::string before = h.file();
    h.c->create();
    EXPECT_EQ(h.s().dopusk.value, 20);
    EXPECT_EQ(h.s().dopusk1, "2");
    EXPECT_EQ(ops.creates, 0);
    EXPECT_EQ(h.file(), before);
    EXPECT_EQ(h.s().News, kLoadedNews);
}

TEST(SettingsLoad, ResetsRunTimeValuesAndAppliesTheRowRules) {
    SettingsHarness h;
    h.put(edited_file({{4, "False"}, {5, "True"}, {6, "False"}, {87, "True"}, {106, "12"}, {97, "900"}}));
    ControllerState& s = h.s();
    s.time_error = "4";
    s.wait = "x";
    s.voda_vkl = "1";
    s.Ch_log_Tag = "1";
    s.manual_otb.value = 40;
    h.c->create();
    EXPECT_EQ(s.time_error, "0");
    EXPECT_EQ(s.wait, "12");
    EXPECT_EQ(s.voda_vkl, "900");
    EXPECT_EQ(s.Ch_log_Tag, "0");
    EXPECT_EQ(s.hot1, "99");
    EXPECT_EQ(s.dopusk1, "0.1");
    EXPECT_EQ(s.manual_otb_1, "40");
    EXPECT_FALSE(acquisition::row_active(s, 1));  // opstop(2): control by the packing only
    EXPECT_TRUE(acquisition::row_active(s, 2));
    EXPECT_TRUE(acquisition::row_active(s, 3));  // kub(3)
    EXPECT_FALSE(acquisition::row_active(s, 4));
}

// Under a running controller the load leaves the stop line low: raised, it would cut the heater
// while the regulation goes on. Stopped, the load raises it as at start.
TEST(SettingsLoad, WhileRunningKeepsTheStopLineLowAndTheTick) {
    SettingsHarness h;
    h.started();
    ASSERT_EQ(h.last_byte(), 0);
    h.c->click("ss(2)");  // a pin menu saves, then loads
    EXPECT_EQ(h.s().pin[1], "0");
    EXPECT_EQ(h.last_byte(), 0);
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
    h.c->click("Stop_sys_button");
    EXPECT_EQ(h.last_byte(), 2);
    // Stopped: the moved stop line is high at once, and the old one keeps holding the heater
    // off until a start.
    h.c->click("ss(3)");
    EXPECT_EQ(h.last_byte(), 6);
    EXPECT_TRUE(h.s().Auto);
    EXPECT_EQ(h.file_lines()[25], "True");
}

TEST(SettingsDefaults, PutsTheDefaultsInAndStartWithoutApplyRestoresTheFile) {
    SettingsHarness h;
    h.put(edited_file({{68, " 900 "}, {96, "33"}, {97, "900"}, {100, " 500 "}, {101, " 0 "}, {110, "8"}}));
    h.c->create();
    const std::string stored = h.file();
    ControllerState& s = h.s();
    s.pulse_time = "250";
    s.time_error = "3";
    h.c->click("Def_button");
    EXPECT_EQ(s.peregrev_def, "60");
    EXPECT_EQ(s.peregrev, "60");
    EXPECT_EQ(s.voda_vkl, "1000");
    EXPECT_EQ(s.hot.value, 990);
    EXPECT_EQ(s.hot1, "99");  // through the change event of hot
    EXPECT_EQ(s.Ch_log, 1);
    EXPECT_EQ(s.time_error_def, "5");
    EXPECT_EQ(s.pulse_time, "1000");
    EXPECT_EQ(s.V[1].value, 900);  // thresholds and run-time values other than these stay
    EXPECT_EQ(s.time_error, "3");
    EXPECT_EQ(h.file(), stored);   // nothing saved

    h.c->click("Start_sys_button");
    EXPECT_EQ(s.peregrev_def, "33");
    EXPECT_EQ(s.hot.value, 500);
    EXPECT_EQ(s.hot1, "50");
    EXPECT_EQ(s.Ch_log, 0);
    EXPECT_EQ(s.time_error_def, "8");
}

TEST(SettingsDefaults, APinMenuClickAfterwardsSavesThemFirst) {
    SettingsHarness h;
    h.put(edited_file({{96, "33"}}));
    h.c->create();
    h.c->click("Def_button");
    h.c->click("ps(1)");
    EXPECT_EQ(h.file_lines()[96], "60");
    EXPECT_EQ(h.s().peregrev_def, "60");
    EXPECT_TRUE(h.s().role(OutputRole::ValveOpen)[1]);
}

TEST(SettingsSave, ApplyOfTheParametersCopiesTheStartValuesAndSaves) {
    SettingsHarness h;
    h.c->create();
    h.c->click("settings");  // the panel "Параметры"
    ASSERT_TRUE(h.s().find_control("F(5)")->visible);
    h.c->edit_text("peregrev_def", "30");
    h.c->edit_text("voda_vkl_def", "700");
    h.c->click("OK_set");
    EXPECT_EQ(h.s().peregrev, "30");
    EXPECT_EQ(h.s().voda_vkl, "700");
    EXPECT_EQ(h.file_lines()[96], "30");
    EXPECT_EQ(h.file_lines()[97], "700");
    EXPECT_EQ(h.s().News, "Файл настроек сохранен");
    expect_working_view(h.s());
}

// A start value of a protective counter that is no number is refused: the last good value stays
// (the one last applied, loaded or set by the defaults), the rest is applied, and the news says why.
TEST(SettingsSave, ApplyRefusesACounterStartValueThatIsNoNumber) {
    SettingsHarness h;
    h.c->create();
    h.c->edit_text("net_vodi_def", "45");
    h.c->click("OK_set");
    h.c->edit_text("peregrev_def", "6O");
    h.c->edit_text("net_vodi_def", "");
    h.c->edit_text("voda_vkl_def", "700");
    h.c->click("OK_set");
    EXPECT_EQ(h.s().peregrev_def, "60");
    EXPECT_EQ(h.s().peregrev, "60");
    EXPECT_EQ(h.s().net_vodi_def, "45");
    EXPECT_EQ(h.s().voda_vkl, "700");
    EXPECT_EQ(h.file_lines()[96], "60");
    EXPECT_EQ(h.file_lines()[105], "45");
    EXPECT_EQ(h.s().News, "Файл настроек сохранен\r\n"
                          "Не принято: peregrev_def: \"6O\" - не число, оставлено \"60\"\r\n"
                          "Не принято: net_vodi_def: \"\" - пустое значение вместо числа, оставлено \"45\"");
    // Fractions and negatives are numbers: the counter stops when it reaches or passes 0.
    h.c->edit_text("peregrev_def", "1.5");
    h.c->click("OK_set");
    EXPECT_EQ(h.s().peregrev, "1.5");
    EXPECT_EQ(h.s().News, "Файл настроек сохранен");
}

TEST(SettingsSave, TheOtherApplyButtonsOnlySave) {
    for (const char* button : {"OK", "OK2"}) {
        SCOPED_TRACE(button);
        SettingsHarness h;
        h.c->create();
        h.s().Path = "/opt/keeper/start.sh";
        h.s().peregrev_def = "30";
        h.c->click(button);
        EXPECT_EQ(h.file_lines()[3], "/opt/keeper/start.sh");
        EXPECT_EQ(h.s().peregrev, "60");
        EXPECT_EQ(h.s().News, "Файл настроек сохранен");
    }
}

} // namespace
} // namespace tarnovit::test
