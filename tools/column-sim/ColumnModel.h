#pragma once
// The simulated plant: tank, packed column, dephlegmator and condenser. No I/O and no clock:
// the caller feeds the actuator states and the simulated time step.

namespace tarnovit::column_sim {

struct ModelParams {
    double charge_litres = 20.0;
    double abv_percent = 40.0;       // start strength, % by volume
    double heater_power_w = 2000.0;
    double start_temp_c = 20.0;      // everything starts here; also the room the plant loses heat to
    double water_temp_c = 15.0;      // cooling water at the inlet
    double water_flow_l_min = 1.5;
    double tank_loss_w_per_k = 3.0;  // insulated tank
    double tank_metal_j_per_k = 4000.0;
    int stages = 20;                 // theoretical stages of the packing; the still adds one
    int packing_sensor_stage = 5;    // theoretical stages between the top and the packing sensor
    double takeoff_max_l_h = 8.0;    // through the open valve with the lift at the bottom
    double lift_range_cm = 20.0;     // lift at the top of its travel: no take-off
    double lift_start_cm = 10.0;
    double lift_speed_cm_s = 1.0;
    // The air's pressure over the column: a start value and a steady drift (a weather front
    // moves it some 15 hPa in 6 hours). Every boiling and condensation temperature follows it.
    double pressure_hpa = 1013.25;
    double pressure_drift_hpa_h = 0.0;
    double pressure_drift_from_s = 0.0;  // the drift begins at this simulated time
};

struct Inputs {
    bool heater_on = true;
    bool valve_open = false;
    bool lift_up = false;
    bool lift_down = false;
    bool coil_cooling = false;
    bool water_lost = false;
};

// Places where a sensor can sit.
enum class Point { dephlegmator, packing, tank, condenser, water_outlet, ambient };

struct ModelState {
    double time_s = 0.0;
    double tank_temp_c = 0.0;
    double ethanol_mol = 0.0;
    double water_mol = 0.0;
    double distillate_fraction = 0.0;  // ethanol mole fraction of what leaves the top of the column
    double dephlegmator_temp_c = 0.0;
    double packing_temp_c = 0.0;
    double condenser_temp_c = 0.0;     // the product leaving the condenser
    double water_outlet_temp_c = 0.0;
    double lift_cm = 0.0;              // 0 = bottom of travel
    double vapour_mol_s = 0.0;         // boil-up during the last step
    double takeoff_mol_s = 0.0;        // product through the valve during the last step
    double distilled_litres = 0.0;     // product through the valve since the start
    double pressure_hpa = 1013.25;     // the air's pressure at time_s
};

class ColumnModel {
public:
    explicit ColumnModel(const ModelParams& params);

    // Advances the plant by dt seconds of simulated time with the actuators held as in `in`.
    void step(const Inputs& in, double dt);

    const ModelState& state() const { return s_; }
    const ModelParams& params() const { return p_; }

    double temperature(Point point) const;
    double tank_fraction() const;   // ethanol mole fraction of the tank liquid
    double tank_litres() const;
    double tank_abv() const;        // % by volume
    bool boiling() const { return s_.vapour_mol_s > 0.0; }

private:
    double takeoff_demand_mol_s() const;

    ModelParams p_;
    ModelState s_;
    double dry_below_mol_ = 0.0;
};

} // namespace tarnovit::column_sim
