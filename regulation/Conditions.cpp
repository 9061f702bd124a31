#include "regulation/Conditions.h"

#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "regulation/Pressure.h"
#include "settings/Settings.h"

namespace tarnovit::regulation {
namespace {

bool sensor_above(const ControllerState& s, int i, Form form) {
    double t = acquisition::reading(s, i);
    // The stored threshold, or the one the pressure moved; without a correction the same
    // integer as stored, so both forms compare exactly as before.
    const double v = threshold_tenths(s, i);
    return form == Form::Scaled ? 10 * t > v : t > v / 10.0;
}

bool sensor_below(const ControllerState& s, int i) { return threshold_tenths(s, i) / 10.0 > acquisition::reading(s, i); }

// Which sensors control the take-off. A file may check several items; each checked item then
// adds its sensors.
bool uses(const ControllerState& s, int sensor) { return s.opstop[3] || s.opstop[sensor]; }

} // namespace

bool temp_over(const ControllerState& s, Form form) {
    return (uses(s, 1) && sensor_above(s, 1, form)) || (uses(s, 2) && sensor_above(s, 2, form));
}

bool temp_under(const ControllerState& s) {
    if (!uses(s, 1) && !uses(s, 2)) return false;
    return (!uses(s, 1) || sensor_below(s, 1)) && (!uses(s, 2) || sensor_below(s, 2));
}

bool temp_over_dopusk(const ControllerState& s) {
    auto over = [&](int i) {
        return acquisition::reading(s, i) > threshold_tenths(s, i) / 10.0 + s.dopusk.value / 10.0;
    };
    return (uses(s, 1) && over(1)) || (uses(s, 2) && over(2));
}

std::string compare_text(const Controller& c, bool with_dopusk) {
    const ControllerState& s = c.state();
    std::string out;
    for (int i = 1; i <= 2; ++i) {
        if (!uses(s, i)) continue;
        double limit = threshold_tenths(s, i) / 10.0;
        if (with_dopusk) limit += s.dopusk.value / 10.0;
        const double t = acquisition::reading(s, i);
        const char* sign = t > limit ? " > " : t < limit ? " < " : " = ";
        if (!out.empty()) out += ", ";
        // A corrected threshold is followed by the stored one and the pressures.
        out += acquisition::row_name(i) + " " + c.fmt(t) + sign + c.fmt(limit) + correction_text(c, i);
    }
    return out;
}

std::string read_error_text(const Controller& c) {
    const ControllerState& s = c.state();
    std::string out = "нет показаний:";
    for (int r = 1; r <= 4; ++r)
        if (acquisition::row_active(s, r) && acquisition::reading(s, r) == 0)
            out += " " + acquisition::row_name(r) + " \"" + s.T[r] + "\"";
    return out;
}

bool wait_due(Controller& c) {
    ControllerState& s = c.state();
    if (s.wait_ch != 1) return true;
    if (numbers::parse_prefix(s.wait) == 0) {
        s.wait = s.wait_def;
        return true;
    }
    s.wait = c.fmt(c.to_double(s.wait, "wait") - 1);
    return false;
}

void opstop_click(Controller& c, int k) {
    ControllerState& s = c.state();
    for (int i = 1; i <= 3; ++i) s.opstop[i] = (i == k);
    acquisition::apply_control_rows(s);
    settings::settings_save(c);
}

} // namespace tarnovit::regulation
