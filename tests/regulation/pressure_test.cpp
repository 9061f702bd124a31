// The thresholds of the dephlegmator and the packing follow the atmospheric pressure of the
// log's sixth field when [pressure] is on; off, or without a plausible pressure, they compare
// as stored.
#include "regulation/Pressure.h"
#include "settings/TarnovitConf.h"
#include "tests/regulation/TakeOffFixture.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::TakeOff;

namespace {

// A line of the five columns and `pressure` at positions 60-68 (nothing when empty).
void reading_at(TakeOff& h, const std::string& t1, const std::string& pressure) {
    // The counter moves each line's timestamp on by a second, so readings logged in a row differ
    // in time; `10 + n % 50` keeps the seconds at two digits, 10 to 59.
    ++h.log_seconds;
    std::string line = test::log_line("12:00:" + std::to_string(10 + h.log_seconds % 50), {t1, "70.0", "", "", ""});
    // One separating space, then the text right-aligned in nine columns: "1002.0" gets three
    // leading spaces. `pressure` must not exceed nine characters, since the padding length is an
    // unsigned difference.
    if (!pressure.empty()) line += " " + std::string(9 - pressure.size(), ' ') + pressure;
    h.log_raw(line + "\r\n");
}

// Counts the recorded decisions under the rule "pressure"; each comparison adds 0 or 1.
int pressure_notes(const TakeOff& h) {
    int n = 0;
    for (const Decision& d : h.rec.decisions) n += d.rule == "pressure";
    return n;
}

} // namespace

TEST(PressureCorrection, ThresholdFollowsThePressureOnlyWhenOn) {
    // Dephlegmator threshold 88.0 set at 1013.25 hPa; at 1002 hPa it is 88 - 0.027 * 11.25 = 87.70,
    // compared as 87.7; at 1024.5 hPa 88.30, at 1011.5 hPa 87.95, compared as 88.0.
    struct Case {
        const char* label;
        bool on;
        const char* t1;
        const char* pressure;
        // Expected valve state after one tick. In the 87.99 case a comparison with the unrounded
        // 87.95 would close the valve; against the rounded 88.0 it stays open.
        bool closed;
    } cases[] = {
        {"off: 87.8 is below 88.0", false, "87.8", "1002.0", false},
        {"on, low pressure: 87.8 is above 87.70", true, "87.8", "1002.0", true},
        {"on, low pressure: 87.6 still below", true, "87.6", "1002.0", false},
        {"on, low pressure: 87.7 at the threshold, not above", true, "87.7", "1002.0", false},
        {"on, a shift below half a tenth: as stored", true, "87.99", "1011.5", false},
        {"on, high pressure: 88.2 below 88.30", true, "88.2", "1024.5", false},
        {"on, at the reference: as stored", true, "88.1", "1013.2", true},
        {"on, no pressure field: as stored", true, "87.8", "", false},
        {"on, implausible pressure: as stored", true, "87.8", "700.0", false},
        {"on, pressure no number: as stored", true, "87.8", "abc", false},
    };
    // Each case gets its own fixture, so neither an earlier reading nor a closed valve carries
    // over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TakeOff h;
        h.c->services().pressure.enabled = c.on;
        reading_at(h, c.t1, c.pressure);
        h.tick_only();
        EXPECT_EQ(h.valve_closed(), c.closed);
        // The stored threshold never moves.
        EXPECT_EQ(h.s().V[1].value, 880);
    }
}

// 88 - 0.027 * 11.25 is 87.696, shown and compared as 87.7. The reason has to give both numbers,
// because 87.8 alone would look too low to close a valve set to 88.
TEST(PressureCorrection, ReasonNamesTheCorrectedAndTheStoredThreshold) {
    TakeOff h;
    h.c->services().pressure.enabled = true;
    reading_at(h, "87.8", "1002.0");
    h.tick_only();
    ASSERT_TRUE(h.valve_closed());
    bool found = false;
    // The tick may record several decisions, so the text is searched in all of them and not just
    // in the last.
    for (const Decision& d : h.rec.decisions)
        found = found || d.reason.find("дефлегматор 87.8 > 87.7 (88 при 1013 гПа, сейчас 1002 гПа)") != std::string::npos;
    EXPECT_TRUE(found) << h.rec.decisions.back().reason;
    // The row's colour and the news say what the valve did.
    EXPECT_EQ(h.s().T_back[1], rgb(255, 200, 200));
    // `rfind` with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(h.s().News.rfind("Дефлегматор зашкалил", 0), 0u) << h.s().News;
}

// The note marks a change of state and not a tick: three ticks without a pressure give one note,
// the return of the pressure a second, and its loss to an implausible value a third.
TEST(PressureCorrection, MissingPressureIsToldOnceUntilItReturns) {
    TakeOff h;
    h.c->services().pressure.enabled = true;
    for (int k = 0; k < 3; ++k) {
        reading_at(h, "87.8", "");
        h.tick_only();
        h.advance(1000);
    }
    EXPECT_EQ(pressure_notes(h), 1);
    for (const Decision& d : h.rec.decisions)
        if (d.rule == "pressure") { EXPECT_EQ(d.reason, "Давление не записано: пороги без поправки на давление"); }
    reading_at(h, "87.8", "1002.0");
    h.tick_only();
    EXPECT_TRUE(h.valve_closed());
    EXPECT_EQ(pressure_notes(h), 2);
    reading_at(h, "87.8", "1200.0");
    h.tick_only();
    // 87.8 is below the stored 88.0, but also below the 93.0 that a correction for 1200 hPa would
    // give. The open valve therefore does not tell the two apart; the third note shows that the
    // pressure was rejected.
    EXPECT_FALSE(h.valve_closed());
    EXPECT_EQ(pressure_notes(h), 3);
}

TEST(PressureCorrection, ConfigDefaultsAndFaults) {
    std::vector<settings::ConfError> syntax;
    std::vector<std::string> errors;
    const regulation::PressureConfig d = regulation::pressure_config(settings::TarnovitConf::parse("", syntax), errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.position, 60u);
    EXPECT_DOUBLE_EQ(d.coefficient, 0.027);
    // Index 1 is the dephlegmator and index 2 the packing; naming only the packing below leaves
    // just index 2 set.
    EXPECT_EQ(d.follows, (std::array<bool, 3>{false, true, true}));

    const regulation::PressureConfig c = regulation::pressure_config(
        settings::TarnovitConf::parse("[pressure]\nenabled = true\nthresholds = насадка\nreference = 1000\n", syntax),
        errors);
    // The streamed message is evaluated only when the expectation fails, so `front()` is not
    // reached on an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.follows, (std::array<bool, 3>{false, false, true}));
    EXPECT_DOUBLE_EQ(c.reference, 1000);

    // One fault per text, the last a misspelt key. Each must give exactly one error and leave the
    // checked settings at their defaults, so a bad entry neither slips through unnoticed nor half
    // applies.
    for (const char* bad : {"[pressure]\nposition = 30\n", "[pressure]\nthresholds = 3\n", "[pressure]\nmin = 1200\n",
                            "[pressure]\ncoeficient = 0.03\n"}) {
        SCOPED_TRACE(bad);
        errors.clear();
        const regulation::PressureConfig b = regulation::pressure_config(settings::TarnovitConf::parse(bad, syntax), errors);
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_EQ(b.position, 60u);
        EXPECT_EQ(b.follows, d.follows);
        EXPECT_DOUBLE_EQ(b.min, 800);
    }
}
