// Reading checks: the pure unit's tables, the [readings] settings, and what the controller makes
// of a failed reading, a decimal comma and a failed reading above every threshold.
#include "acquisition/Plausibility.h"
#include "acquisition/Sensors.h"
#include "settings/TarnovitConf.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnovit;
using namespace tarnovit::acquisition;
using tarnovit::test::Harness;

// Each text is read under three settings. The comma counts only if comma_decimal and enabled are
// both set, so "85,3" gives 85.3 in the middle column and 85 in the other two, where the number
// ends at the comma.
TEST(ReadingValue, CommaOnlyWhenAskedForAndTheChecksAreOn) {
    PlausibilityConfig comma;
    comma.comma_decimal = true;
    PlausibilityConfig comma_off = comma;
    comma_off.enabled = false;
    struct Case {
        const char* text;
        // Only the first separator belongs to the number: "85,3,1" gives 85.3 with the option on,
        // and in "85.3,1" the point has already been used, so the comma ends the number. Text
        // without a number gives 0.
        double plain, with_comma, disabled;
    } cases[] = {
        {"85,3", 85, 85.3, 85},      {"85.3", 85.3, 85.3, 85.3}, {"-127,0", -127, -127, -127},
        {"  -0,5", -0.0, -0.5, 0},   {",5", 0, 0.5, 0},          {"85,3,1", 85, 85.3, 85},
        {"85.3,1", 85.3, 85.3, 85.3}, {"abc", 0, 0, 0},          {"", 0, 0, 0},
        {"\t12,5\t", 12, 12.5, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // EXPECT_EQ compares doubles exactly, so the value has to be the very double of the
        // literal, not one a rounding step away. It also takes -0.0 and 0 as equal, so the sign of
        // a zero result is not tested.
        EXPECT_EQ(reading_value(c.text, PlausibilityConfig{}), c.plain);
        EXPECT_EQ(reading_value(c.text, comma), c.with_comma);
        EXPECT_EQ(reading_value(c.text, comma_off), c.disabled);
    }
}

// With the default limits -55 and 125 themselves pass, while -55.1 and 125.1 fail. NaN needs its
// own row because every ordered comparison with it is false: a plain "below min or above max"
// would let it through.
TEST(ReadingRange, BothLimitsBelongToTheRange) {
    const PlausibilityConfig cfg;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        bool out;
    } cases[] = {{-127, true}, {-55.1, true}, {-55, false}, {0, false},   {85, false},
                 {125, false}, {125.1, true}, {inf, true},  {-inf, true}, {std::numeric_limits<double>::quiet_NaN(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(out_of_range(c.v, cfg), c.out);
    }
}

namespace {

// One tick of rows 1..4 given as texts; "" in `active` position means the row is not active.
struct Tick {
    // Time of the tick in milliseconds, so one stuck minute is 60000.
    std::int64_t t_ms;
    // Index 0 is a filler that makes the index equal the row number. Elements left out at the end
    // of an initializer become nullptr, so {"", "50", "70"} has rows 1 and 2 active and rows 3 and
    // 4 inactive.
    std::array<const char*, 5> text;  // nullptr: row not active
};

// The test is on the pointer, not the text: nullptr leaves the row in its default state, while ""
// would make an active row with a reading of 0. Texts are converted with the same settings the
// checks then get.
Rows rows_of(const Tick& t, const PlausibilityConfig& cfg) {
    Rows rows;
    for (int r = 1; r <= 4; ++r)
        if (t.text[r]) rows[r] = {true, t.text[r], reading_value(t.text[r], cfg)};
    return rows;
}

// Runs the ticks; returns for each tick the findings as text, e.g. "R1 J2 S3" (row 1 out of
// range, a jump on row 2, row 3 found stuck), "" for none.
std::vector<std::string> run(const PlausibilityConfig& cfg, const std::vector<Tick>& ticks) {
    // One object serves the whole run, since jumps and standing times are found by comparing with
    // earlier ticks. Each call of run starts with no memory, so table cases cannot affect one
    // another.
    ReadingChecks checks;
    std::vector<std::string> out;
    for (const Tick& t : ticks) {
        const Findings f = checks.check(cfg, rows_of(t, cfg), t.t_ms);
        std::string s;
        for (int r = 1; r <= 4; ++r) {
            // The order is fixed, by row and then R, J, S, because the tables compare whole
            // strings: jumps on rows 1 and 2 in one tick give "J1 J2".
            auto add = [&](char k) { s += (s.empty() ? "" : " ") + std::string(1, k) + std::to_string(r); };
            if (f[r].out_of_range) add('R');
            if (f[r].jump) add('J');
            if (f[r].stuck) add('S');
        }
        out.push_back(s);
    }
    return out;
}

using V = std::vector<std::string>;

} // namespace

// The default step is 20 and must be exceeded: 78.1 to 98.2 is 20.1 and a jump, 50 to 70 is
// exactly 20 and none. A failed reading is reported as R alone, although 60.0 to -127.0 is a far
// larger change, and the return from it is no jump either.
TEST(ReadingChecks, RangeAndJumps) {
    const PlausibilityConfig cfg;
    struct Case {
        const char* label;
        std::vector<Tick> ticks;
        V want;
    } cases[] = {
        {"lost contact on the tank",
         {{0, {"", "78.1", "76.5", "60.0", nullptr}}, {2000, {"", "78.1", "76.5", "-127.0", nullptr}}},
         {"", "R3"}},
        {"a jump of more than the step, either way",
         {{0, {"", "78.1", "76.5"}}, {2000, {"", "98.2", "56.4"}}},
         {"", "J1 J2"}},
        {"exactly the step is no jump", {{0, {"", "50", "70"}}, {2000, {"", "70", "70"}}}, {"", ""}},
        {"no jump from or to a failed or zero reading",
         {{0, {"", "78", "0"}}, {2000, {"", "-127", "76"}}, {4000, {"", "78", "0"}}, {6000, {"", "78", "76"}}},
         {"", "R1", "", ""}},
        {"a row that comes into use has no previous reading",
         {{0, {"", "78", "76", nullptr}}, {2000, {"", "78", "76", "95"}}},
         {"", ""}},
        {"an inactive row is never looked at", {{0, {"", nullptr, "76", nullptr, nullptr}}}, {""}},
        {"85 after power-up is in range", {{0, {"", "85.0", "85.0"}}}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(cfg, c.ticks), c.want);
    }
}

TEST(ReadingChecks, StuckWhileAnotherRowMovesToldOnce) {
    PlausibilityConfig cfg;
    cfg.stuck_minutes = 1;
    // A step of 0 turns the jump check off; taken as a limit, it would make every 0.1 move below a
    // jump.
    cfg.jump = 0;
    struct Case {
        const char* label;
        // A row is stuck once it has stood for the full time and another row has moved meanwhile.
        // In the first case row 2 holds 76.5 from 0, so 59999 is too early and 60000 reports it.
        // After the move at 70000 the count starts afresh and 130000 reports again. The row that
        // was out of use at 30000 counts from its return at 60000, so at 100000 it has stood only
        // 40 s.
        std::vector<Tick> ticks;
        V want;
    } cases[] = {
        {"the packing stands, the dephlegmator moves: told once",
         {{0, {"", "78.1", "76.5"}},
          {30000, {"", "78.2", "76.5"}},
          {59999, {"", "78.3", "76.5"}},
          {60000, {"", "78.4", "76.5"}},
          {90000, {"", "78.5", "76.5"}}},
         {"", "", "", "S2", ""}},
        {"the whole column stands (heating): nothing",
         {{0, {"", "20.0", "20.0"}}, {120000, {"", "20.0", "20.0"}}},
         {"", ""}},
        {"the other row moved only before: nothing",
         {{0, {"", "78.1", "76.5"}}, {1000, {"", "78.2", "76.6"}}, {120000, {"", "78.2", "76.6"}}},
         {"", "", ""}},
        {"moving again ends it; standing again tells again",
         {{0, {"", "78.1", "76.5"}},
          {60000, {"", "78.2", "76.5"}},
          {70000, {"", "78.3", "76.6"}},
          {130000, {"", "78.4", "76.6"}}},
         {"", "S2", "", "S2"}},
        {"a row taken out of use forgets its time",
         {{0, {"", "78.1", "76.5"}}, {30000, {"", "78.2", nullptr}}, {60000, {"", "78.3", "76.5"}},
          {100000, {"", "78.4", "76.5"}}},
         {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(cfg, c.ticks), c.want);
    }
    PlausibilityConfig off = cfg;
    // Zero minutes turns the stuck check off. The first case is reused because it gives "S2" with
    // the check on; V(5, "") is five empty strings, one for each tick.
    off.stuck_minutes = 0;
    EXPECT_EQ(run(off, cases[0].ticks), V(5, ""));
}

TEST(ReadingChecks, DisabledFindsNothingAndResetForgets) {
    PlausibilityConfig off;
    off.enabled = false;
    off.stuck_minutes = 1;
    // With the checks enabled each kind would have something to find: -127 is out of range, 30 to
    // 99 is a jump of 69, and row 2 stands for two minutes while row 1 moves.
    EXPECT_EQ(run(off, {{0, {"", "-127", "76.5"}}, {2000, {"", "30", "76.5"}}, {120000, {"", "99", "76.5"}}}),
              V(3, ""));

    PlausibilityConfig cfg;
    ReadingChecks checks;
    checks.check(cfg, rows_of({0, {"", "50", "70"}}, cfg), 0);
    // Without the reset, 50 to 90 would be a jump of 40. After it the next reading counts as the
    // first.
    checks.reset();
    EXPECT_FALSE(checks.check(cfg, rows_of({2000, {"", "90", "70"}}, cfg), 2000)[1].jump);
}

TEST(ReadingsConfig, FromTheReadingsSection) {
    struct Case {
        const char* text;
        // The braces fill the fields by position: enabled, min, max, jump, stuck_minutes,
        // stuck_stops, comma_decimal. A refused value leaves its default in place, and a min and
        // max that do not fit together are both dropped with one error.
        PlausibilityConfig want;
        std::size_t errors;
    } cases[] = {
        {"", PlausibilityConfig{}, 0},
        {"[readings]\nenabled = false\nmin = -40\nmax = 110.5\njump = 5\nstuck_minutes = 30\nstuck_stops = true\n"
         "comma_decimal = yes\n",
         {false, -40, 110.5, 5, 30, true, true},
         0},
        {"[readings]\nmin = 130\n", PlausibilityConfig{}, 1},           // min above the default max
        {"[readings]\nmin = 10\nmax = 10\n", PlausibilityConfig{}, 1},  // an empty range
        {"[readings]\njump = -1\nstuck_minutes = -5\n", PlausibilityConfig{}, 2},
        {"[readings]\nenabled = perhaps\nmax = 1,5e2\n", PlausibilityConfig{}, 2},
        {"[readings]\nstuck = 30\n", PlausibilityConfig{}, 1},  // unknown key
        {"[ports]\nport1 = ppdev\n", PlausibilityConfig{}, 0},  // another section's keys are not ours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Errors of the parser go to a list of their own, so the count below holds only what
        // readings_config objects to.
        std::vector<settings::ConfError> parse_errors;
        auto conf = settings::TarnovitConf::parse(c.text, parse_errors);
        std::vector<std::string> errors;
        const PlausibilityConfig got = readings_config(conf, errors);
        EXPECT_EQ(errors.size(), c.errors);
        EXPECT_EQ(got.enabled, c.want.enabled);
        EXPECT_EQ(got.min, c.want.min);
        EXPECT_EQ(got.max, c.want.max);
        EXPECT_EQ(got.jump, c.want.jump);
        EXPECT_EQ(got.stuck_minutes, c.want.stuck_minutes);
        EXPECT_EQ(got.stuck_stops, c.want.stuck_stops);
        EXPECT_EQ(got.comma_decimal, c.want.comma_decimal);
    }
}

namespace {

// A running system in liquid mode under automatic control with a tank sensor in column 3.
struct Column : Harness {
    explicit Column(PlausibilityConfig cfg = {}) {
        // The settings go in before the first tick, so that the tick ending this constructor
        // already judges by them and leaves a good previous reading for the test.
        c->services().readings = cfg;
        log({"78.0", "76.0", "60.0"});
        c->create();
        for (const char* item : {"ps(1)", "pf(2)", "ss(3)", "kub(3)", "Start_sys_button", "Auto"}) c->click(item);
        tick();
    }
    // A stop switches the tick timer off, so its state tells whether the system still runs.
    bool running() { return s().timer[Timer::Tick].enabled; }
};

} // namespace

TEST(ReadingChecksInTheTick, FailedReadingAboveEveryThresholdStillStopsAtOnce) {
    // 130 on the tank is no reading a DS18B20 gives, but no check may delay a stop.
    Column h;
    h.log({"78.0", "76.0", "130.0"});
    h.tick();
    EXPECT_FALSE(h.running());
    EXPECT_EQ(h.last_byte(), 6);  // valve closed (pin 1), stop line (pin 2)
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever
    // follows in the news is left open.
    EXPECT_EQ(h.s().News.rfind("СИСТЕМА ОСТАНОВЛЕНА\r\nДостигнут предел температуры бака\r\n"
                               "Недостоверное показание: бак 130.0",
                               0),
              0u);
}

TEST(ReadingChecksInTheTick, FailedControlRowShowsAsAReadError) {
    // An upper limit below the emergency temperature (99), so that the tick runs on.
    PlausibilityConfig cfg;
    // 96.0 then lies above the range but below 99: the row fails without an emergency stop.
    cfg.max = 95;
    Column h(cfg);
    h.log({"96.0", "76.0", "60.0"});
    h.tick();
    EXPECT_TRUE(acquisition::any_read_error(h.s()));
    // The text from the log stays on show although the reading is rejected.
    EXPECT_EQ(h.s().T[1], "96.0");
    EXPECT_EQ(h.s().T_back[1], kFailedBack);  // as a reading of 0 shows: failed, not red
    EXPECT_EQ(h.s().readings.row[1], ReadingState::Failed);
    EXPECT_EQ(acquisition::column_status_message(*h.c),
              "Дефлегматор в норме\r\nНасадка в норме\r\nОтказ датчика: дефлегматор 96.0\r\n");
    // A failed row makes the tick a bad one for the watchdog, and the good tick below sets the
    // count back to 0.
    EXPECT_EQ(h.s().time_error, "1");
    // The stop line's 4, part of the 6 after a full stop, is absent here.
    EXPECT_EQ(h.last_byte(), 2);  // the read check closed the valve
    // Once the sensor reads again, the row is good again.
    h.log({"78.0", "76.0", "60.0"});
    h.tick();
    EXPECT_FALSE(acquisition::any_read_error(h.s()));
    EXPECT_EQ(h.s().time_error, "0");
}

TEST(ReadingChecksInTheTick, DecimalCommaStopsAtTheTankLimitNotNineTenthsLate) {
    // V(3) 880: the tank limit is 88.0; "88,3" reads 88 without the option and does not stop.
    PlausibilityConfig comma;
    comma.comma_decimal = true;
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        Column h(on ? comma : PlausibilityConfig{});
        h.log({"78,5", "76,0", "88,3"});
        h.tick();
        // The limit must be exceeded: 88 equals 88.0 and runs on, 88.3 stops.
        EXPECT_EQ(h.running(), !on);
        EXPECT_EQ(acquisition::reading(h.s(), 1), on ? 78.5 : 78);
    }
}
