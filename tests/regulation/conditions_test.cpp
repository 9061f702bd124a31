// The control conditions over the sensors chosen by opstop, and the wait countdown.
#include "regulation/Conditions.h"
#include "acquisition/Sensors.h"
#include "core/TickError.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using namespace tarnovit::regulation;
using tarnovit::test::Harness;

TEST(ControlCondition, OverUnderAndToleranceBySelection) {
    struct Case {
        const char* label;
        int opstop;
        const char* t1;
        const char* t2;
        bool over, under, over_dopusk;
    } cases[] = {
        // V(1) 880, V(2) 770, dopusk 1 (0.1 degree)
        {"packing far above, dephlegmator below, control by dephlegmator", 1, "80", "99", false, true, false},
        {"dephlegmator above, packing below, both", 3, "88.1", "70", true, false, false},
        {"dephlegmator below, packing exactly at its threshold, both", 3, "80", "77", false, false, false},
        {"dephlegmator at 88.0 against 880", 1, "88.0", "0", false, false, false},
        {"both below, both", 3, "80", "70", false, true, false},
        {"packing above the tolerance, by packing", 2, "99", "77.2", true, false, true},
        {"packing within the tolerance", 2, "99", "77.1", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Harness h;
        h.c->create();
        h.c->click("opstop(" + std::to_string(c.opstop) + ")");
        h.s().T[1] = c.t1;
        h.s().T[2] = c.t2;
        EXPECT_EQ(temp_over(h.s(), Form::Divided), c.over);
        EXPECT_EQ(temp_over(h.s(), Form::Scaled), c.over);
        EXPECT_EQ(temp_under(h.s()), c.under);
        EXPECT_EQ(temp_over_dopusk(h.s()), c.over_dopusk);
    }
}

TEST(ControlCondition, OpstopClickSetsTheRowsAndSaves) {
    Harness h;
    h.c->create();
    h.c->click("opstop(2)");
    EXPECT_FALSE(acquisition::row_active(h.s(), 1));
    EXPECT_TRUE(acquisition::row_active(h.s(), 2));
    EXPECT_FALSE(h.s().V[1].enabled);
    EXPECT_EQ(h.s().News, "Файл настроек сохранен");
    h.c->click("opstop(1)");
    EXPECT_TRUE(acquisition::row_active(h.s(), 1));
    EXPECT_FALSE(acquisition::row_active(h.s(), 2));
    EXPECT_EQ(h.s().opstop, (std::array<bool, 4>{false, true, false, false}));
    h.c->click("opstop(3)");
    EXPECT_TRUE(acquisition::row_active(h.s(), 1));
    EXPECT_TRUE(acquisition::row_active(h.s(), 2));
}

TEST(WaitCountdown, DueAtZeroThenEveryNPlusOneCalls) {
    struct Case {
        const char* label;
        int wait_ch;
        const char* wait_def;
        const char* wait;
        std::vector<bool> due;
        const char* wait_after;
    } cases[] = {
        {"wait_def 2 from 0", 1, "2", "0", {true, false, false, true, false}, "1"},
        {"wait_def 0: always due", 1, "0", "0", {true, true, true}, "0"},
        {"letters count as 0", 1, "3", "abc", {true, false}, "2"},
        {"-1 is never due", 1, "3", "-1", {false, false}, "-3"},
        {"unchecked: always due, untouched", 0, "3", "7", {true, true}, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Harness h;
        h.s().wait_ch = c.wait_ch;
        h.s().wait_def = c.wait_def;
        h.s().wait = c.wait;
        std::vector<bool> got;
        for (std::size_t i = 0; i < c.due.size(); ++i) got.push_back(wait_due(*h.c));
        EXPECT_EQ(got, c.due);
        EXPECT_EQ(h.s().wait, c.wait_after);
    }
}

TEST(WaitCountdown, ATextThatBeginsWithANumberButIsNoneIsAnError) {
    Harness h;
    h.s().wait = "5x";
    EXPECT_THROW(wait_due(*h.c), TickError);
}
