#include "tools/column-sim/ColumnModel.h"

#include "tools/column-sim/Vle.h"

#include <algorithm>
#include <cmath>

namespace tarnovit::column_sim {

namespace {

// Liquid properties near the boiling point. Volumes are taken as additive (the few per cent of
// contraction of real mixtures do not matter here), so ABV and moles convert exactly both ways.
constexpr double ethanol_g_per_mol = 46.07;
constexpr double water_g_per_mol = 18.015;
constexpr double ethanol_ml_per_mol = ethanol_g_per_mol / 0.789;
constexpr double water_ml_per_mol = water_g_per_mol / 0.998;
constexpr double ethanol_j_per_g_k = 2.85;
constexpr double water_j_per_g_k = 4.19;
constexpr double ethanol_vaporisation_j_per_mol = 38700.0;
constexpr double water_vaporisation_j_per_mol = 40700.0;
constexpr double water_j_per_kg_k = 4186.0;

// A tank boiled dry heats its metal only; the element's thermal cut-out holds it here.
constexpr double dry_tank_cutout_c = 150.0;

// Time constants, seconds. The column's response to a change of reflux (composition moving
// through the packing holdup, packing warming up) takes minutes; a column without vapour loses
// its heat within minutes too, while the insulated tank takes hours.
constexpr double column_tau_s = 150.0;
constexpr double column_cooling_tau_s = 240.0;
constexpr double condenser_tau_s = 20.0;
constexpr double dry_condenser_tau_s = 30.0;
constexpr double stagnant_water_tau_s = 90.0;

// The cooled dephlegmator sensor sits in the returning reflux, a little below the vapour.
constexpr double dephlegmator_subcooling_c = 0.3;

double relax(double value, double target, double tau, double dt) {
    return target + (value - target) * std::exp(-dt / tau);
}

double vaporisation_j_per_mol(double y) {
    return y * ethanol_vaporisation_j_per_mol + (1.0 - y) * water_vaporisation_j_per_mol;
}

// The equilibrium tables hold at 1013.25 hPa. At pressure p the same mixture boils where
// Clausius-Clapeyron puts it: 1/T = 1/T0 - R/L ln(p / p0), L its molar heat of vaporisation.
double at_pressure(double t_c, double vapour_fraction, double p_hpa) {
    constexpr double reference_hpa = 1013.25;
    constexpr double gas_j_per_mol_k = 8.314;
    if (p_hpa == reference_hpa || !(p_hpa > 0.0)) return t_c;
    const double t0_k = t_c + 273.15;
    const double l = vaporisation_j_per_mol(vapour_fraction);
    return 1.0 / (1.0 / t0_k - gas_j_per_mol_k / l * std::log(p_hpa / reference_hpa)) - 273.15;
}

double ml_per_mol(double x) { return x * ethanol_ml_per_mol + (1.0 - x) * water_ml_per_mol; }

} // namespace

ColumnModel::ColumnModel(const ModelParams& params) : p_(params) {
    const double litres = std::max(p_.charge_litres, 0.0);
    const double abv = std::clamp(p_.abv_percent, 0.0, 100.0) / 100.0;
    s_.ethanol_mol = litres * abv * 1000.0 / ethanol_ml_per_mol;
    s_.water_mol = litres * (1.0 - abv) * 1000.0 / water_ml_per_mol;
    dry_below_mol_ = 1e-3 * (s_.ethanol_mol + s_.water_mol);
    s_.tank_temp_c = p_.start_temp_c;
    s_.pressure_hpa = p_.pressure_hpa;
    s_.dephlegmator_temp_c = p_.start_temp_c;
    s_.packing_temp_c = p_.start_temp_c;
    s_.condenser_temp_c = p_.start_temp_c;
    s_.water_outlet_temp_c = p_.start_temp_c;
    s_.lift_cm = std::clamp(p_.lift_start_cm, 0.0, p_.lift_range_cm);
    // The first vapour reaching the top has passed no packing yet.
    s_.distillate_fraction = vle::vapour_fraction(tank_fraction());
}

double ColumnModel::tank_fraction() const {
    const double total = s_.ethanol_mol + s_.water_mol;
    return total > 0.0 ? s_.ethanol_mol / total : 0.0;
}

double ColumnModel::tank_litres() const {
    return (s_.ethanol_mol * ethanol_ml_per_mol + s_.water_mol * water_ml_per_mol) / 1000.0;
}

double ColumnModel::tank_abv() const {
    const double litres = tank_litres();
    return litres > 0.0 ? 100.0 * s_.ethanol_mol * ethanol_ml_per_mol / 1000.0 / litres : 0.0;
}

double ColumnModel::temperature(Point point) const {
    switch (point) {
    case Point::dephlegmator: return s_.dephlegmator_temp_c;
    case Point::packing: return s_.packing_temp_c;
    case Point::tank: return s_.tank_temp_c;
    case Point::condenser: return s_.condenser_temp_c;
    case Point::water_outlet: return s_.water_outlet_temp_c;
    case Point::ambient: return p_.start_temp_c;
    }
    return p_.start_temp_c;
}

double ColumnModel::takeoff_demand_mol_s() const {
    if (p_.lift_range_cm <= 0.0) return 0.0;
    const double share = std::clamp(1.0 - s_.lift_cm / p_.lift_range_cm, 0.0, 1.0);
    const double ml_per_s = p_.takeoff_max_l_h * share * 1000.0 / 3600.0;
    return ml_per_s / ml_per_mol(s_.distillate_fraction);
}

void ColumnModel::step(const Inputs& in, double dt) {
    if (!(dt > 0.0)) return;
    s_.time_s += dt;
    s_.pressure_hpa =
        p_.pressure_hpa + p_.pressure_drift_hpa_h * std::max(0.0, s_.time_s - p_.pressure_drift_from_s) / 3600.0;
    const double pressure = s_.pressure_hpa;
    const double ambient = p_.start_temp_c;

    // Lift: both lines high pull against each other and nothing moves.
    if (in.lift_up != in.lift_down) {
        const double move = p_.lift_speed_cm_s * dt * (in.lift_up ? 1.0 : -1.0);
        s_.lift_cm = std::clamp(s_.lift_cm + move, 0.0, std::max(p_.lift_range_cm, 0.0));
    }

    // Tank energy balance: sensible heat up to the bubble point, the rest boils liquid off.
    const double x_tank = tank_fraction();
    const bool has_liquid = s_.ethanol_mol + s_.water_mol > dry_below_mol_;
    const double liquid_j_per_k = s_.ethanol_mol * ethanol_g_per_mol * ethanol_j_per_g_k +
                                  s_.water_mol * water_g_per_mol * water_j_per_g_k;
    const double heat_j_per_k = (has_liquid ? liquid_j_per_k : 0.0) + p_.tank_metal_j_per_k;
    const double power = (in.heater_on ? p_.heater_power_w : 0.0) -
                         p_.tank_loss_w_per_k * (s_.tank_temp_c - ambient);
    const double heat_j = power * dt;
    double vapour_mol_s = 0.0;
    if (!has_liquid) {
        s_.tank_temp_c = std::min(s_.tank_temp_c + heat_j / heat_j_per_k, dry_tank_cutout_c);
    } else {
        const double bubble = at_pressure(vle::bubble_temperature(x_tank), vle::vapour_fraction(x_tank), pressure);
        const double heated = s_.tank_temp_c + heat_j / heat_j_per_k;
        if (heated < bubble) {
            s_.tank_temp_c = heated;
        } else {
            const double boil_j = (heated - bubble) * heat_j_per_k;
            s_.tank_temp_c = bubble;
            vapour_mol_s = boil_j / vaporisation_j_per_mol(vle::vapour_fraction(x_tank)) / dt;
        }
    }
    s_.vapour_mol_s = vapour_mol_s;

    // Column. The dephlegmator returns as reflux whatever the take-off leaves; without cooling
    // water nothing condenses, there is no reflux and the vapour leaves through the vent.
    double leaving_mol_s = 0.0;
    double valve_mol_s = 0.0;
    if (vapour_mol_s > 0.0) {
        double reflux_fraction = 0.0;
        if (in.water_lost) {
            leaving_mol_s = vapour_mol_s;
        } else {
            valve_mol_s = in.valve_open ? std::min(takeoff_demand_mol_s(), vapour_mol_s) : 0.0;
            leaving_mol_s = valve_mol_s;
            reflux_fraction = (vapour_mol_s - valve_mol_s) / vapour_mol_s;
        }
        const double x_top = vle::distillate_fraction(x_tank, reflux_fraction, p_.stages + 1);
        const double x_sensor =
            vle::stage_liquid_fraction(x_top, reflux_fraction, p_.packing_sensor_stage);
        const double deph_target = at_pressure(vle::dew_temperature(x_top), x_top, pressure) -
                                   (in.water_lost ? 0.0 : dephlegmator_subcooling_c);
        s_.distillate_fraction = relax(s_.distillate_fraction, x_top, column_tau_s, dt);
        s_.packing_temp_c =
            relax(s_.packing_temp_c,
                  at_pressure(vle::bubble_temperature(x_sensor), vle::vapour_fraction(x_sensor), pressure),
                  column_tau_s, dt);
        s_.dephlegmator_temp_c = relax(s_.dephlegmator_temp_c, deph_target, column_tau_s, dt);
    } else {
        s_.packing_temp_c = relax(s_.packing_temp_c, ambient, column_cooling_tau_s, dt);
        s_.dephlegmator_temp_c =
            relax(s_.dephlegmator_temp_c, in.water_lost ? ambient : p_.water_temp_c,
                  column_cooling_tau_s, dt);
    }

    // What leaves the top leaves the tank: ethanol goes faster than water, so the tank's
    // boiling point climbs as the run goes on.
    const double leaving_mol = leaving_mol_s * dt;
    const double x_out = s_.distillate_fraction;
    s_.ethanol_mol = std::max(0.0, s_.ethanol_mol - leaving_mol * x_out);
    s_.water_mol = std::max(0.0, s_.water_mol - leaving_mol * (1.0 - x_out));
    s_.takeoff_mol_s = valve_mol_s;
    s_.distilled_litres += valve_mol_s * dt * ml_per_mol(x_out) / 1000.0;

    // Condenser and cooling water.
    if (!in.water_lost) {
        // Share of the vapour drawn as product: the more product, the warmer it leaves.
        const double load = vapour_mol_s > 0.0 ? valve_mol_s / vapour_mol_s : 0.0;
        const double rise = in.coil_cooling ? 1.0 + 5.0 * load : 3.0 + 30.0 * load;
        s_.condenser_temp_c =
            relax(s_.condenser_temp_c, p_.water_temp_c + rise, condenser_tau_s, dt);
        const double water_kg_s = std::max(p_.water_flow_l_min, 0.01) / 60.0;
        const double condensed_w = vapour_mol_s * vaporisation_j_per_mol(s_.distillate_fraction);
        s_.water_outlet_temp_c =
            relax(s_.water_outlet_temp_c,
                  p_.water_temp_c + condensed_w / (water_kg_s * water_j_per_kg_k), condenser_tau_s,
                  dt);
    } else if (vapour_mol_s > 0.0) {
        // Uncondensed vapour runs through the condenser and heats the standing water.
        s_.condenser_temp_c =
            relax(s_.condenser_temp_c, s_.dephlegmator_temp_c, dry_condenser_tau_s, dt);
        s_.water_outlet_temp_c =
            relax(s_.water_outlet_temp_c, s_.dephlegmator_temp_c, stagnant_water_tau_s, dt);
    } else {
        s_.condenser_temp_c = relax(s_.condenser_temp_c, ambient, column_cooling_tau_s, dt);
        s_.water_outlet_temp_c = relax(s_.water_outlet_temp_c, ambient, column_cooling_tau_s, dt);
    }
}

} // namespace tarnovit::column_sim
