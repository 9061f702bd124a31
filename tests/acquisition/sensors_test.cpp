// Sensor rows: distribution of the log columns, row activity, colours, thresholds.
#include "acquisition/Sensors.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::Harness;
using tarnovit::test::log_line;

namespace {
const std::string kLine = log_line("12:00:01", {"11.1", "22.2", "33.3", "44.4", "55.5"});
}

TEST(SensorRows, ColumnOfEachRowFromItsMenu) {
    struct Case {
        const char* label;
        std::vector<int> checked;  // items of da
        const char* reading;
    } cases[] = {
        {"default da(1)", {1}, "11.1"},
        {"da(3)", {3}, "33.3"},
        {"no item checked reads column 5", {}, "55.5"},
        {"da(2) and da(4): the lowest", {2, 4}, "22.2"},
        {"only item 5", {5}, "55.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Harness h;
        h.s().da = {};
        for (int i : c.checked) h.s().da[i] = true;
        acquisition::distribute(*h.c, kLine);
        EXPECT_EQ(h.s().T[1], c.reading);
        EXPECT_EQ(h.s().T[2], "22.2");  // na(2) by default
    }
}

TEST(SensorRows, InactiveRowShowsItsThresholdText) {
    Harness h(',');
    h.c->create();
    // No tank and no condenser sensor by default: rows 3 and 4 inactive.
    EXPECT_FALSE(acquisition::row_active(h.s(), 3));
    EXPECT_FALSE(acquisition::row_active(h.s(), 4));
    h.c->set_scale("V(3)", 885);  // disabled for the operator; the controller may still write it
    EXPECT_EQ(h.s().T2[3], "88,5");
    acquisition::distribute(*h.c, kLine);
    EXPECT_EQ(h.s().T[3], "88,5");
    EXPECT_EQ(acquisition::reading(h.s(), 3), 88);  // the point-decimal reading stops at the comma
    EXPECT_FALSE(acquisition::above(h.s(), 3, h.s().V[3]));
    EXPECT_EQ(h.s().T[4], h.s().T2[4]);
}

TEST(SensorRows, ColoursOnlyTheControlRowsStrictlyAboveTheThreshold) {
    // A read error (empty, a word, 0) has colours of its own and a line naming the sensor, never
    // the green of "в норме"; a row that has never read the log is grey and says so.
    enum Shown { Green, Red, Failed, None };
    struct Case {
        const char* t1;
        bool read;  // the row has read the log before
        Shown shown;
        const char* line;  // added to the status message
    } cases[] = {{"88.0", true, Green, ""},
                 {"88.1", true, Red, ""},
                 {"87.9", true, Green, ""},
                 {"", true, Failed, "Отказ датчика: дефлегматор (пустое поле)\r\n"},
                 {"abc", true, Failed, "Отказ датчика: дефлегматор abc\r\n"},
                 {"0", true, Failed, "Отказ датчика: дефлегматор 0\r\n"},
                 {"", false, None, "Нет показания: дефлегматор\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t1);
        Harness h;
        h.c->create();
        h.s().T[1] = c.t1;
        h.s().T[2] = "70.0";
        h.s().readings.has_reading = {false, c.read, true, false, false};
        acquisition::colour_readings(*h.c);
        const Colour back[] = {rgb(200, 255, 200), rgb(255, 200, 200), kFailedBack, kNoReadingBack};
        const Colour fore[] = {rgb(0, 100, 0), rgb(100, 0, 0), kFailedFore, kNoReadingFore};
        EXPECT_EQ(h.s().T_back[1], back[c.shown]);
        EXPECT_EQ(h.s().T_fore[1], fore[c.shown]);
        EXPECT_EQ(acquisition::column_status_message(*h.c),
                  std::string("Дефлегматор ") + (c.shown == Red ? "зашкалил" : "в норме") + "\r\nНасадка в норме\r\n" +
                      c.line);
    }
}

TEST(SensorMenus, ClicksKeepOneItemAndTankAndCondenserCanHaveNone) {
    Harness h;
    h.c->create();
    h.c->click("da(1)");  // the checked item: stays checked, still saves
    EXPECT_TRUE(h.s().da[1]);
    EXPECT_EQ(h.s().News, "Файл настроек сохранен");
    h.c->click("na(4)");
    EXPECT_EQ(h.s().na, (Items5{false, false, false, false, true, false}));

    h.c->click("kub(3)");
    EXPECT_TRUE(h.s().kub[3]);
    EXPECT_TRUE(acquisition::row_active(h.s(), 3));  // the reload applied the row rules
    h.c->click("kub(3)");
    EXPECT_EQ(h.s().kub, Items5{});
    EXPECT_FALSE(acquisition::row_active(h.s(), 3));
    EXPECT_FALSE(h.s().V[3].enabled);

    h.c->click("kul(2)");
    EXPECT_TRUE(acquisition::row_active(h.s(), 4));
    for (const char* name : {"L(5)", "T(4)", "T2(4)", "L(0)", "T2(5)", "L(4)"})
        EXPECT_TRUE(h.s().control(name).enabled) << name;
    EXPECT_TRUE(h.s().V[5].enabled);
}

TEST(Thresholds, ChangeUpdatesItsTextAndSavesHotOnlyUpdatesItsLabel) {
    Harness h;
    h.c->create();
    h.s().News.clear();
    ASSERT_TRUE(h.c->change_scale("V(2)", 801));
    EXPECT_EQ(h.s().T2[2], "80.1");
    EXPECT_EQ(h.s().News, "Файл настроек сохранен");

    h.s().News.clear();
    ASSERT_TRUE(h.c->change_scale("hot", 955));
    EXPECT_EQ(h.s().hot1, "95.5");
    EXPECT_EQ(h.s().News, "");

    h.s().V1_Tag = "0";  // the load guard holds the V events
    ASSERT_TRUE(h.c->change_scale("V(1)", 700));
    EXPECT_EQ(h.s().T2[1], "55");
    EXPECT_EQ(h.s().News, "");
}
