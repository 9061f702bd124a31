#pragma once
// Command line of column-sim.

#include "tools/column-sim/ColumnModel.h"
#include "tools/column-sim/Faults.h"
#include "tools/column-sim/PortInput.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tarnovit::column_sim {

struct Options {
    std::string port_path;
    std::string devices_dir;
    std::string state_path;            // empty: no state file
    // An IIO devices directory to write the air's pressure into, as a pressure sensor's
    // driver shows it (iio:device0/in_pressure_input, kPa); empty: none.
    std::string iio_dir;
    ModelParams model;
    PinMap pins;
    // Point of the plant that sensor k (index k - 1) measures.
    std::array<Point, sensor_count> sensor_points{Point::dephlegmator, Point::packing, Point::tank,
                                                  Point::condenser, Point::water_outlet};
    double step_s = 0.5;               // simulated seconds per step
    double speed = 1.0;                // simulated seconds per real second
    std::optional<double> duration_s;  // none: run until a signal
    FaultPlan faults;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    bool ok = false;
    Options options;
    std::string error;  // set when !ok
};

ParsedOptions parse_options(const std::vector<std::string>& args);

std::string usage_text();

const char* point_name(Point point);

} // namespace tarnovit::column_sim
