// The simulated column under the controller in simulated time, with the log's pressure field:
// a weather front (15 hPa down in 6 hours) lowers every boiling temperature of the column; the
// packing-controlled take-off then stays open longer against the stored threshold, and the
// pressure correction brings its share back to the run without the front. Deterministic: the
// model, the clock and the log are all stepped here.
#include "tests/regulation/TakeOffFixture.h"
#include "tools/column-sim/ColumnModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace tarnovit;
using tarnovit::test::TakeOff;

namespace {

constexpr double kRunHours = 6.0;
constexpr double kFrontHpaPerHour = -15.0 / 6.0;

struct ColumnRun {
    double share = 0;         // time with the valve open, of the coupled run
    double litres = 0;        // product taken
    double pressure_end = 0;  // hPa at the end
    int stops = 0;
};

std::string field(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%9.*f", decimals, v);
    return text;
}

// The heat-up to a steady column under total reflux before the controller takes over: the
// same in every run, the front arrives when it ends.
double heat_up(column_sim::ColumnModel& model) {
    column_sim::Inputs in;
    while (!model.boiling()) model.step(in, 0.5);
    for (int i = 0; i < 3600; ++i) model.step(in, 0.5);
    return model.state().time_s;
}

ColumnRun run(double drift_hpa_h, bool correction) {
    column_sim::ModelParams p;
    p.charge_litres = 40.0;
    // The lift stays where it is (not wired): the valve's share alone sets the take-off.
    p.lift_start_cm = 12.0;
    {
        column_sim::ColumnModel probe(p);
        p.pressure_drift_from_s = heat_up(probe);
    }
    p.pressure_drift_hpa_h = drift_hpa_h;
    column_sim::ColumnModel model(p);
    heat_up(model);
    column_sim::Inputs in;

    TakeOff h;
    h.c->services().pressure.enabled = correction;
    // Hours of a steady column: the stuck-reading check would rightly wonder.
    h.c->services().readings.enabled = false;
    h.c->click("opstop(2)");  // the packing controls the take-off
    // The packing's threshold a little above its steady reading at the run's start.
    h.s().V[2].value = static_cast<int>(std::lround(model.temperature(column_sim::Point::packing) * 10.0)) + 1;
    h.s().wait = "0";
    h.c->services().pressure.reference = model.state().pressure_hpa;

    const double interval_s = h.c->timers().interval(Timer::Tick) / 1000.0;
    const double end_s = model.state().time_s + kRunHours * 3600.0;
    const double start_litres = model.state().distilled_litres;
    double open_s = 0;
    double total_s = 0;
    int ticks = 0;
    while (model.state().time_s < end_s) {
        const long long now = std::llround(model.state().time_s);
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", now / 3600 % 24, now / 60 % 60, now % 60);
        std::string line = test::log_line(clock, {field(model.temperature(column_sim::Point::dephlegmator), 1),
                                                       field(model.temperature(column_sim::Point::packing), 1), "",
                                                       "", ""});
        line += " " + field(model.state().pressure_hpa, 1);
        h.log_raw(line + "\r\n");
        h.tick_only();
        if (std::getenv("PRESSURE_E2E_TRACE") && ticks % 300 == 0)
            std::printf("%s V2 %d pack %.2f deph %.2f p %.1f valve %d lift %.1f tank %.2f\n", clock, h.s().V[2].value,
                        model.temperature(column_sim::Point::packing), model.temperature(column_sim::Point::dephlegmator),
                        model.state().pressure_hpa, h.valve_open(), model.state().lift_cm, model.state().tank_temp_c);
        ++ticks;
        in.valve_open = h.valve_open();
        for (double t = 0; t < interval_s - 1e-9; t += 0.5) {
            model.step(in, 0.5);
            total_s += 0.5;
            if (in.valve_open) open_s += 0.5;
        }
    }
    ColumnRun r;
    r.share = open_s / total_s;
    r.litres = model.state().distilled_litres - start_litres;
    r.pressure_end = model.state().pressure_hpa;
    for (const Decision& d : h.rec.decisions) r.stops += d.rule.rfind("stop", 0) == 0;
    return r;
}

} // namespace

TEST(PressureE2E, CorrectionKeepsTheTakeOffShareThroughAWeatherFront) {
    const ColumnRun calm = run(0.0, false);
    const ColumnRun front = run(kFrontHpaPerHour, false);
    const ColumnRun corrected = run(kFrontHpaPerHour, true);
    const double off = std::fabs(front.share - calm.share);
    const double on = std::fabs(corrected.share - calm.share);
    std::printf("take-off share: without drift %.4f (%.2f l), with drift %.4f (%.2f l, %.1f hPa at the end), "
                "with drift and correction %.4f (%.2f l); departure off %.4f, on %.4f\n",
                calm.share, calm.litres, front.share, front.litres, front.pressure_end, corrected.share,
                corrected.litres, off, on);
    EXPECT_EQ(calm.stops + front.stops + corrected.stops, 0);
    RecordProperty("share_without_drift", std::to_string(calm.share));
    RecordProperty("share_drift_corrected", std::to_string(corrected.share));
    RecordProperty("share_drift_alone", std::to_string(front.share));
    EXPECT_GT(off, 0.02) << "the front must move the uncorrected take-off";
    EXPECT_LE(on, off / 3.0);
}
