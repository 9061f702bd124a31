#include "tools/column-sim/Options.h"

#include <gtest/gtest.h>

namespace tarnovit::column_sim {
namespace {

using Args = std::vector<std::string>;

TEST(Options, OnlyThePortAndTheDevicesAreRequired) {
    const ParsedOptions r = parse_options({"--port", "p", "--devices=d"});
    ASSERT_TRUE(r.ok) << r.error;
    const Options& o = r.options;
    EXPECT_EQ(o.port_path, "p");
    EXPECT_EQ(o.devices_dir, "d");
    EXPECT_EQ(o.pins.valve_open, 0);
    EXPECT_EQ(o.pins.valve_close, 1);
    EXPECT_EQ(o.pins.stop, 2);
    EXPECT_EQ(o.pins.lift_up, 3);
    EXPECT_EQ(o.pins.lift_down, 4);
    EXPECT_EQ(o.pins.coil, 5);
    EXPECT_EQ(o.pins.pulse, 6);
    EXPECT_DOUBLE_EQ(o.step_s, 0.5);
    EXPECT_DOUBLE_EQ(o.speed, 1.0);
    EXPECT_FALSE(o.duration_s);
    EXPECT_DOUBLE_EQ(o.model.heater_power_w, 2000.0);
    EXPECT_DOUBLE_EQ(o.model.start_temp_c, 20.0);
    EXPECT_DOUBLE_EQ(o.model.abv_percent, 40.0);
    EXPECT_EQ(o.sensor_points[0], Point::dephlegmator);
    EXPECT_EQ(o.sensor_points[4], Point::water_outlet);
}

TEST(Options, EveryKnobReachesItsField) {
    const ParsedOptions r = parse_options(
        {"--port", "p", "--devices", "d", "--state", "s.json", "--power=1500", "--charge", "30",
         "--abv", "12.5", "--start-temp", "-5", "--step", "1", "--speed", "60", "--duration",
         "3600", "--pin-valve-open", "7", "--pin-valve-close", "-1", "--pin-stop", "0",
         "--pin-coil=-1", "--lose-water-at", "900", "--stuck-sensor", "2", "--stuck-sensor",
         "4@120.5", "--missing-sensor", "3@60", "--kill-logger-at", "300", "--logger-pidfile",
         "l.pid", "--sensor-order", "tank,packing,deph,ambient,cond", "--lift-speed", "0.5",
         "--pressure", "1002.5", "--pressure-drift", "-2.5", "--iio", "iio", "--quiet"});
    ASSERT_TRUE(r.ok) << r.error;
    const Options& o = r.options;
    EXPECT_EQ(o.state_path, "s.json");
    EXPECT_DOUBLE_EQ(o.model.heater_power_w, 1500.0);
    EXPECT_DOUBLE_EQ(o.model.charge_litres, 30.0);
    EXPECT_DOUBLE_EQ(o.model.abv_percent, 12.5);
    EXPECT_DOUBLE_EQ(o.model.start_temp_c, -5.0);
    EXPECT_DOUBLE_EQ(o.model.lift_speed_cm_s, 0.5);
    EXPECT_DOUBLE_EQ(o.step_s, 1.0);
    EXPECT_DOUBLE_EQ(o.speed, 60.0);
    EXPECT_EQ(o.duration_s, 3600.0);
    EXPECT_EQ(o.pins.valve_open, 7);
    EXPECT_EQ(o.pins.valve_close, -1);
    EXPECT_EQ(o.pins.stop, 0);
    EXPECT_EQ(o.pins.coil, -1);
    EXPECT_EQ(o.faults.lose_water_at_s, 900.0);
    ASSERT_EQ(o.faults.stuck.size(), 2u);
    EXPECT_EQ(o.faults.stuck[0].sensor, 2);
    EXPECT_DOUBLE_EQ(o.faults.stuck[0].at_s, 0.0);
    EXPECT_EQ(o.faults.stuck[1].sensor, 4);
    EXPECT_DOUBLE_EQ(o.faults.stuck[1].at_s, 120.5);
    ASSERT_EQ(o.faults.missing.size(), 1u);
    EXPECT_EQ(o.faults.missing[0].sensor, 3);
    EXPECT_EQ(o.faults.kill_logger_at_s, 300.0);
    EXPECT_EQ(o.faults.logger_pidfile, "l.pid");
    EXPECT_EQ(o.sensor_points[0], Point::tank);
    EXPECT_EQ(o.sensor_points[3], Point::ambient);
    EXPECT_EQ(o.sensor_points[4], Point::condenser);
    EXPECT_DOUBLE_EQ(o.model.pressure_hpa, 1002.5);
    EXPECT_DOUBLE_EQ(o.model.pressure_drift_hpa_h, -2.5);
    EXPECT_EQ(o.iio_dir, "iio");
    EXPECT_TRUE(o.quiet);
}

TEST(Options, BadUsageNamesWhatIsWrong) {
    struct Case {
        Args extra;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--power"}, "--power"},
        {{"--power", "abc"}, "--power"},
        {{"--power", "2000W"}, "--power"},
        {{"--charge", "0"}, "--charge"},
        {{"--abv", "101"}, "--abv"},
        {{"--step", "0"}, "--step"},
        {{"--speed", "-1"}, "--speed"},
        {{"--speed", "nan"}, "--speed"},
        {{"--duration", "-5"}, "--duration"},
        {{"--pin-stop", "8"}, "--pin-stop"},
        {{"--pin-valve-open", "-2"}, "--pin-valve-open"},
        {{"--pin-coil", "1.5"}, "--pin-coil"},
        {{"--stuck-sensor", "6"}, "--stuck-sensor"},
        {{"--stuck-sensor", "0"}, "--stuck-sensor"},
        {{"--missing-sensor", "2@"}, "--missing-sensor"},
        {{"--missing-sensor", "2@-1"}, "--missing-sensor"},
        {{"--kill-logger-at", "10"}, "--logger-pidfile"},
        {{"--sensor-order", "deph,packing,tank,cond"}, "--sensor-order"},
        {{"--sensor-order", "deph,packing,tank,cond,water,tank"}, "--sensor-order"},
        {{"--sensor-order", "deph,packing,oven,cond,water"}, "--sensor-order"},
        {{"--port="}, "--port"},
    };
    for (const Case& c : cases) {
        Args args{"--port", "p", "--devices", "d"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.extra.front());
        const ParsedOptions r = parse_options(args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
    }
    EXPECT_NE(parse_options({"--devices", "d"}).error.find("--port"), std::string::npos);
    EXPECT_NE(parse_options({"--port", "p"}).error.find("--devices"), std::string::npos);
}

TEST(Options, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(parse_options({"--help"}).options.help);
    EXPECT_TRUE(parse_options({"--help"}).ok);
    EXPECT_TRUE(parse_options({"--version"}).options.version);
}

} // namespace
} // namespace tarnovit::column_sim
