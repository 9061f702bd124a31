// The re-read of the tick: an outside program rewrites the settings file with a non-zero change
// flag, and the running controller takes the file over.
#include "tests/settings/SettingsFixture.h"

#include <algorithm>
#include <functional>

namespace tarnovit::test {
namespace {

const char* kTakenOver = "Файл настроек изменен из внешнего источника.\r\nИспользуются измененные настройки.";

struct Reread : SettingsHarness {
    Reread() {
        s().LogPath1 = dir.file("keeper.log");
        s().Ch_log = 0;
        started();
    }
    // An outside edit of the file: the first-start file pointing at this run's log, watchdog
    // off, with `edits` on top.
    void outside(std::map<int, std::string> edits) {
        edits.emplace(2, s().LogPath1);
        edits.emplace(101, " 0 ");
        put(edited_file(edits));
    }
    void next_tick() {
        log({"80.0", "70.0"});
        tick();
    }
    // Phases of the last tick.
    std::vector<int> last_phases() const {
        auto it = std::find(rec.phases.rbegin(), rec.phases.rend(), 1);
        return std::vector<int>(it.base() - 1, rec.phases.end());
    }
};

TEST(SettingsReread, AZeroFlagTakesNothingOver) {
    for (const char* flag : {" 0 ", "0", "  0\t"}) {
        SCOPED_TRACE(flag);
        Reread h;
        h.outside({{1, flag}, {69, " 800 "}, {96, "33"}});
        h.next_tick();
        EXPECT_EQ(h.s().V[2].value, 770);
        EXPECT_EQ(h.s().peregrev_def, "60");
        h.s().News = "как было";
        settings::settings_reread(*h.c);
        EXPECT_EQ(h.s().News, "как было");
    }
}

TEST(SettingsReread, ANonZeroFlagTakesOverAtEveryTickUntilTheNextSave) {
    for (const char* flag : {"1", "-1"}) {
        SCOPED_TRACE(flag);
        Reread h;
        h.outside({{1, flag}, {96, "33"}});
        h.next_tick();
        EXPECT_EQ(h.s().peregrev_def, "33");

        // Typed but not applied: the file wins at the next tick, unless the field is not in it.
        h.c->edit_text("peregrev_def", "44");
        h.c->edit_text("pulse_time", "250");
        h.next_tick();
        EXPECT_EQ(h.s().peregrev_def, "33");
        EXPECT_EQ(h.s().pulse_time, "250");
        h.s().News.clear();
        settings::settings_reread(*h.c);
        EXPECT_EQ(h.s().News, kTakenOver);

        h.c->click("OK");
        EXPECT_EQ(h.file_lines()[1], " 0 ");
        h.c->edit_text("peregrev_def", "44");
        h.next_tick();
        EXPECT_EQ(h.s().peregrev_def, "44");
    }
}

TEST(SettingsReread, AThresholdChangedOutsideRunsItsChangeEventButWritesNothing) {
    Reread h;
    FaultyFileOps ops;
    h.c->services().settings_file_ops = &ops;
    h.outside({{1, "1"}, {69, " 800 "}});
    const std::string edited = h.file();
    h.c->click("settings");
    ASSERT_TRUE(h.s().find_control("F(5)")->visible);

    h.next_tick();
    EXPECT_EQ(h.s().V[2].value, 800);
    EXPECT_EQ(h.s().T2[2], "80");  // the change event replaced the text of line 64
    EXPECT_EQ(ops.creates, 0);
    EXPECT_EQ(h.file(), edited);
    EXPECT_FALSE(h.s().find_control("F(5)")->visible);  // the save's view steps still ran
    EXPECT_TRUE(h.s().find_control("F(4)")->visible);

    // Later ticks take the file over as it stands, without a change event: line 64 again.
    h.next_tick();
    EXPECT_EQ(h.s().T2[2], "55");

    h.c->click("OK");
    EXPECT_EQ(h.file_lines()[1], " 0 ");
    EXPECT_EQ(h.file_lines()[69], " 800 ");
    EXPECT_GT(ops.creates, 0);
}

TEST(SettingsReread, TakesTheMarksOverButNotWhatOnlyTheLoadDoes) {
    Reread h;
    h.outside({{1, "1"}, {87, "True"}, {23, "True"}});
    h.s().TopMost = false;
    h.s().time_error = "2";
    h.next_tick();
    EXPECT_TRUE(h.s().kub[3]);
    EXPECT_FALSE(acquisition::row_active(h.s(), 3));  // until the next load
    EXPECT_TRUE(h.s().role(OutputRole::SystemStop)[1]);
    EXPECT_EQ(h.s().pin[0], "0");
    EXPECT_FALSE(h.s().TopMost);

    h.c->click("Start_sys_button");  // a load
    EXPECT_TRUE(acquisition::row_active(h.s(), 3));
}

TEST(SettingsReread, AnOutsideTickPeriodTakesEffectForTheFollowingTicks) {
    Reread h;
    h.outside({{1, "1"}, {74, " 10 "}});
    h.next_tick();
    EXPECT_EQ(h.s().timer[Timer::Tick].interval, 10000);
    EXPECT_EQ(h.s().Inter, "10");
    const auto ticks = [&] { return std::count(h.rec.phases.begin(), h.rec.phases.end(), 1); };
    const auto before = ticks();
    h.log({"80.0", "70.0"});
    h.advance(9999);
    EXPECT_EQ(ticks(), before);
    h.advance(1);
    EXPECT_EQ(ticks(), before + 1);
}

// What the phase meets instead of a good line 1. The tick goes on, and each failure is told
// once while it lasts.
TEST(SettingsReread, AFileItCannotUseIsToldOnceAndTheTickGoesOn) {
    struct Case {
        const char* label;
        std::function<void(Reread&, FaultyFileOps&)> spoil;
        const char* told;
    } cases[] = {
        {"missing", [](Reread& h, FaultyFileOps&) { std::filesystem::remove(h.dir.file(h.path)); }, "не найден"},
        {"empty", [](Reread& h, FaultyFileOps&) { h.put(""); }, "пуст"},
        {"line 1 empty", [](Reread& h, FaultyFileOps&) { h.outside({{1, ""}}); }, "в строке 1 пусто"},
        {"line 1 blanks", [](Reread& h, FaultyFileOps&) { h.outside({{1, "   "}}); }, "в строке 1 пусто"},
        {"line 1 no number", [](Reread& h, FaultyFileOps&) { h.outside({{1, "да"}}); }, "\"да\" - не число"},
        {"a directory in its place",
         [](Reread& h, FaultyFileOps&) {
             std::filesystem::remove(h.dir.file(h.path));
             std::filesystem::create_directory(h.dir.file(h.path));
         },
         "не обычный файл"},
        {"no access",
         [](Reread&, FaultyFileOps& ops) {
             ops.fail = FaultyFileOps::Step::OpenRead;
             ops.err = EACCES;
         },
         "Permission denied"},
        {"read error",
         [](Reread&, FaultyFileOps& ops) {
             ops.fail = FaultyFileOps::Step::Read;
             ops.err = EIO;
         },
         "ошибка чтения"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        Reread h;
        FaultyFileOps ops;
        h.c->services().settings_file_ops = &ops;
        k.spoil(h, ops);

        const std::string told = settings::settings_reread(*h.c);
        EXPECT_NE(told.find(k.told), std::string::npos) << told;
        EXPECT_NE(told.find("изменения извне не принимаются"), std::string::npos) << told;
        EXPECT_EQ(settings::settings_reread(*h.c), "");

        // At tick level: told at the end of the first tick's news, not again while it lasts.
        h.c->settings_reread_failure.clear();
        h.next_tick();
        EXPECT_EQ(h.last_phases().back(), 14);
        EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
        EXPECT_NE(h.s().News.find(k.told), std::string::npos) << h.s().News;
        h.next_tick();
        EXPECT_EQ(h.s().News.find(k.told), std::string::npos) << h.s().News;

        // A good read ends the failure, so that the next one is told again.
        ops.fail = FaultyFileOps::Step::None;
        std::filesystem::remove_all(h.dir.file(h.path));
        h.outside({{1, " 0 "}});
        settings::settings_reread(*h.c);
        EXPECT_EQ(h.c->settings_reread_failure, "");
    }
}

TEST(SettingsReread, DifferentFailuresInARowAreEachTold) {
    Reread h;
    std::filesystem::remove(h.dir.file(h.path));
    settings::settings_reread(*h.c);
    h.put("");
    const std::string told = settings::settings_reread(*h.c);
    EXPECT_NE(told.find("пуст"), std::string::npos) << told;
}

} // namespace
} // namespace tarnovit::test
