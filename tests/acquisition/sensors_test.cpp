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
    struct Case {
        const char* t1;
        bool red;
    } cases[] = {{"88.0", false}, {"88.1", true}, {"", false}, {"87.9", false}, {"abc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t1);
        Harness h;
        h.c->create();
        h.s().T[1] = c.t1;
        acquisition::colour_readings(*h.c);
        EXPECT_EQ(h.s().T_back[1], c.red ? rgb(255, 200, 200) : rgb(200, 255, 200));
        EXPECT_EQ(h.s().T_fore[1], c.red ? rgb(100, 0, 0) : rgb(0, 100, 0));
        EXPECT_EQ(acquisition::column_status_message(*h.c),
                  std::string("Дефлегматор ") + (c.red ? "зашкалил" : "в норме") + "\r\nНасадка в норме\r\n");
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
