#include "tools/column-sim/ColumnModel.h"
#include "tools/column-sim/PortInput.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnovit::column_sim {
namespace {

constexpr double dt = 0.5;

// Default pins: 0 valve open, 1 valve close, 2 stop, 3 lift up, 4 lift down, 5 coil.
constexpr std::uint8_t valve_open_byte = 0b0000'0001;
constexpr std::uint8_t stop_byte = 0b0000'0100;

Inputs from_port(std::uint8_t byte) { return inputs_from_port(byte, PinMap{}); }

void run(ColumnModel& m, const Inputs& in, double seconds) {
    for (double t = 0.0; t < seconds; t += dt) m.step(in, dt);
}

// A charge brought to the boil and left on total reflux until the head has settled.
ColumnModel settled_column(ModelParams p = {}) {
    ColumnModel m(p);
    run(m, from_port(0), 75 * 60);
    return m;
}

TEST(ColumnModel, HeaterIsOffWhileTheStopPinIsHigh) {
    ColumnModel stopped{ModelParams{}};
    run(stopped, from_port(stop_byte), 30 * 60);
    EXPECT_LE(stopped.state().tank_temp_c, 20.0 + 1e-9);
    EXPECT_FALSE(stopped.boiling());

    ColumnModel heated{ModelParams{}};
    run(heated, from_port(0), 30 * 60);
    EXPECT_GT(heated.state().tank_temp_c, 50.0);
}

TEST(ColumnModel, StoppedHeaterLetsTheColumnCoolFasterThanTheTank) {
    ColumnModel m = settled_column();
    const ModelState before = m.state();
    run(m, from_port(stop_byte), 10 * 60);
    EXPECT_FALSE(m.boiling());
    EXPECT_GT(before.tank_temp_c - m.state().tank_temp_c, 0.5);
    EXPECT_LT(before.tank_temp_c - m.state().tank_temp_c, 5.0);
    EXPECT_GT(before.packing_temp_c - m.state().packing_temp_c, 25.0);
}

// Boiling points of fresh charges against the published equilibrium: a wrong conversion from
// % by volume to mole fraction moves them by degrees.
TEST(ColumnModel, ChargeBoilsAtTheBubblePointOfItsStrength) {
    struct Case {
        double abv;
        double boiling_c;
        double tolerance;
    };
    for (const Case& c : {Case{40.0, 84.0, 0.6}, Case{10.0, 93.5, 1.5}, Case{0.0, 100.0, 0.01}}) {
        SCOPED_TRACE(c.abv);
        ModelParams p;
        p.abv_percent = c.abv;
        ColumnModel m(p);
        run(m, from_port(0), 90 * 60);
        ASSERT_TRUE(m.boiling());
        EXPECT_NEAR(m.state().tank_temp_c, c.boiling_c, c.tolerance);
    }
}

TEST(ColumnModel, BoilingTemperaturesFollowTheAirsPressure) {
    // About 0.027 degrees per hPa for the head, a little more for the watery tank.
    const ColumnModel normal = settled_column();
    ModelParams low;
    low.pressure_hpa = 993.25;
    const ColumnModel lower = settled_column(low);
    EXPECT_NEAR(normal.temperature(Point::dephlegmator) - lower.temperature(Point::dephlegmator), 0.52, 0.04);
    EXPECT_NEAR(normal.temperature(Point::packing) - lower.temperature(Point::packing), 0.52, 0.04);
    EXPECT_NEAR(normal.temperature(Point::tank) - lower.temperature(Point::tank), 0.56, 0.06);

    ModelParams front;
    front.pressure_drift_hpa_h = -2.5;
    front.pressure_drift_from_s = 600;
    ColumnModel m(front);
    run(m, from_port(0), 600);
    EXPECT_DOUBLE_EQ(m.state().pressure_hpa, 1013.25);
    run(m, from_port(0), 3600);
    EXPECT_NEAR(m.state().pressure_hpa, 1010.75, 1e-6);
}

TEST(ColumnModel, HeadRisesWhileTheValveStaysOpenAndFallsBackWhenItCloses) {
    ColumnModel m = settled_column();
    const double settled = m.state().packing_temp_c;
    EXPECT_NEAR(settled, 78.2, 0.15);  // total reflux: the azeotrope

    run(m, from_port(valve_open_byte), 30);
    const double after_half_minute = m.state().packing_temp_c;
    run(m, from_port(valve_open_byte), 10 * 60 - 30);
    const double after_ten_minutes = m.state().packing_temp_c;
    EXPECT_GT(m.state().distilled_litres, 0.3);
    EXPECT_LT(after_half_minute - settled, 0.2);  // a rise over minutes, not a jump
    EXPECT_GT(after_ten_minutes - settled, 0.5);
    EXPECT_GT(after_ten_minutes, after_half_minute);

    run(m, from_port(0), 20 * 60);
    EXPECT_NEAR(m.state().packing_temp_c, settled, 0.1);
}

TEST(ColumnModel, LiftMovesAtItsSpeedAndSetsTheTakeoffRate) {
    ModelParams p;
    p.lift_speed_cm_s = 2.0;
    ColumnModel m = settled_column(p);
    Inputs up = from_port(valve_open_byte);
    up.lift_up = true;
    run(m, up, 3.0);
    EXPECT_NEAR(m.state().lift_cm, p.lift_start_cm + 6.0, 1e-9);
    const double middle_up = m.state().takeoff_mol_s;

    run(m, up, 60.0);  // stops at the top of its travel: nothing drawn
    EXPECT_DOUBLE_EQ(m.state().lift_cm, p.lift_range_cm);
    EXPECT_DOUBLE_EQ(m.state().takeoff_mol_s, 0.0);

    Inputs both = up;
    both.lift_down = true;
    run(m, both, 5.0);
    EXPECT_DOUBLE_EQ(m.state().lift_cm, p.lift_range_cm);

    Inputs down = from_port(valve_open_byte);
    down.lift_down = true;
    run(m, down, 60.0);
    EXPECT_DOUBLE_EQ(m.state().lift_cm, 0.0);
    EXPECT_GT(m.state().takeoff_mol_s, middle_up);
}

TEST(ColumnModel, TankTemperatureRisesAsEthanolIsDrawnOff) {
    ColumnModel m = settled_column();
    double last_temp = m.state().tank_temp_c;
    double last_fraction = m.tank_fraction();
    const double start_temp = last_temp;
    for (int block = 0; block < 18; ++block) {  // three hours in ten-minute blocks
        run(m, from_port(valve_open_byte), 10 * 60);
        EXPECT_GE(m.state().tank_temp_c, last_temp - 1e-9);
        EXPECT_LT(m.tank_fraction(), last_fraction);
        last_temp = m.state().tank_temp_c;
        last_fraction = m.tank_fraction();
    }
    // Well past the tank limits a controller sets to end the run.
    EXPECT_GT(m.state().tank_temp_c, 92.0);
    EXPECT_GT(m.state().tank_temp_c - start_temp, 8.0);
    EXPECT_LT(m.tank_abv(), 15.0);
}

TEST(ColumnModel, CondenserOutputHeatsUpAfterTheWaterIsLost) {
    ColumnModel m = settled_column();
    Inputs drawing = from_port(valve_open_byte);
    run(m, drawing, 5 * 60);
    const double without_coil = m.state().condenser_temp_c;
    EXPECT_LT(without_coil, m.params().water_temp_c + 25.0);

    Inputs coil = drawing;
    coil.coil_cooling = true;
    run(m, coil, 2 * 60);
    const double with_coil = m.state().condenser_temp_c;
    EXPECT_LT(with_coil, without_coil - 5.0);

    Inputs lost = coil;  // the coil draws from the same supply
    lost.water_lost = true;
    run(m, lost, 20);
    EXPECT_LT(m.state().condenser_temp_c, m.state().dephlegmator_temp_c - 10.0);
    run(m, lost, 100);
    EXPECT_GT(m.state().condenser_temp_c, 75.0);
    EXPECT_NEAR(m.state().condenser_temp_c, m.state().dephlegmator_temp_c, 3.0);
    EXPECT_GT(m.state().water_outlet_temp_c, 50.0);
    EXPECT_DOUBLE_EQ(m.state().takeoff_mol_s, 0.0);  // nothing condenses, nothing to draw
}

} // namespace
} // namespace tarnovit::column_sim
