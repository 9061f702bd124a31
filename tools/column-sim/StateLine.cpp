#include "tools/column-sim/StateLine.h"

#include <charconv>
#include <cmath>

namespace tarnovit::column_sim {

std::string format_fixed(double v, int decimals) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "null";
    std::string s(buf, end);
    // A negative value that rounds to zero prints as zero.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string state_line(const ColumnModel& model, const Inputs& in, std::uint8_t port_byte,
                       bool pulse, const std::array<SensorOutput, sensor_count>& sensors) {
    const ModelState& s = model.state();
    const auto flag = [](bool b) { return b ? "1" : "0"; };
    std::string out = "{\"t\":" + format_fixed(s.time_s, 3);
    out += ",\"port\":" + std::to_string(port_byte);
    out += std::string(",\"heater\":") + flag(in.heater_on);
    out += std::string(",\"valve\":") + flag(in.valve_open);
    out += std::string(",\"lift_up\":") + flag(in.lift_up);
    out += std::string(",\"lift_down\":") + flag(in.lift_down);
    out += std::string(",\"coil\":") + flag(in.coil_cooling);
    out += std::string(",\"pulse\":") + flag(pulse);
    out += std::string(",\"water\":") + flag(!in.water_lost);
    out += ",\"deph\":" + format_fixed(s.dephlegmator_temp_c, 3);
    out += ",\"packing\":" + format_fixed(s.packing_temp_c, 3);
    out += ",\"tank\":" + format_fixed(s.tank_temp_c, 3);
    out += ",\"cond\":" + format_fixed(s.condenser_temp_c, 3);
    out += ",\"water_out\":" + format_fixed(s.water_outlet_temp_c, 3);
    out += ",\"sensors\":[";
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        if (i) out += ',';
        out += sensors[i].present ? format_fixed(sensors[i].celsius, 3) : "null";
    }
    out += "],\"tank_fraction\":" + format_fixed(model.tank_fraction(), 5);
    out += ",\"tank_abv\":" + format_fixed(model.tank_abv(), 2);
    out += ",\"tank_l\":" + format_fixed(model.tank_litres(), 3);
    out += ",\"distillate_fraction\":" + format_fixed(s.distillate_fraction, 5);
    out += ",\"vapour_mol_s\":" + format_fixed(s.vapour_mol_s, 5);
    out += ",\"lift_cm\":" + format_fixed(s.lift_cm, 2);
    out += ",\"distilled_l\":" + format_fixed(s.distilled_litres, 4);
    out += "}\n";
    return out;
}

} // namespace tarnovit::column_sim
