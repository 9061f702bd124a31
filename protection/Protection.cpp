#include "protection/Protection.h"

#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "core/StartStop.h"
#include "port/Actuators.h"

#include <optional>
#include <string>
#include <utility>

namespace tarnovit::protection {
namespace {

bool stop(Controller& c, std::string reason, const char* rule, std::string why) {
    c.state().News_Tag = std::move(reason);
    system_stop(c, rule, std::move(why));
    return true;
}

// "бак 90.1 > 90": row r against a threshold scale, in the controller's number format.
std::string over_text(const Controller& c, int r, const Scale& threshold) {
    const ControllerState& s = c.state();
    const double t = acquisition::reading(s, r), limit = threshold.value / 10.0;
    return acquisition::row_name(r) + " " + c.fmt(t) + (t > limit ? " > " : " ≤ ") + c.fmt(limit);
}

// A counter, or the start value it is reset from, that is no number cannot count down to its
// stop: the stop happens at once, and its text names the field.
std::optional<std::string> not_a_number(const Controller& c, const std::string& text, const char* field) {
    try {
        (void)c.to_double(text, field);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace

bool overheat_counter(Controller& c) {
    const ControllerState& s = c.state();
    for (auto [text, field] : {std::pair{&s.peregrev_def, "peregrev_def"}, std::pair{&s.peregrev, "peregrev"}})
        if (auto bad = not_a_number(c, *text, field)) return stop(c, "Перегрев\r\n" + *bad, "stop_overheat", *bad);
    // At or past 0: a fractional or negative start value steps past 0 and must stop all the same.
    if (c.to_double(s.peregrev, "peregrev") <= 0)
        return stop(c, "Перегрев", "stop_overheat",
                    "максимум охлаждения " + s.peregrev_def + " циклов, осталось " + s.peregrev);
    return false;
}

bool tank_limit(Controller& c) {
    const ControllerState& s = c.state();
    if (acquisition::row_active(s, 3) && acquisition::above(s, 3, s.V[3]))
        return stop(c, "Достигнут предел температуры бака", "stop_tank", over_text(c, 3, s.V[3]));
    return false;
}

void coil_cooling(Controller& c) {
    const ControllerState& s = c.state();
    const bool active = acquisition::row_active(s, 4);
    // A condenser that has never given a reading is not judged: the cooling stays as it is.
    if (active && !acquisition::has_value(s, 4)) return;
    Because why(c, active ? over_text(c, 4, s.V[5]) : std::string("нет датчика холодильника"));
    if (active && acquisition::above(s, 4, s.V[5])) port::vkl2(c);
    else port::otkl2(c);
}

bool condenser_overheat(Controller& c) {
    ControllerState& s = c.state();
    const bool active = acquisition::row_active(s, 4);
    if (active)
        if (auto bad = not_a_number(c, s.net_vodi_def, "net_vodi_def"))
            return stop(c, "Перегрев холодильника\r\n" + *bad, "stop_condenser", *bad);
    if (!(active && acquisition::above(s, 4, s.V[4]))) {
        s.net_vodi = s.net_vodi_def;
        return false;
    }
    // Before any tick has reset it the counter is empty: it starts from its start value.
    if (s.net_vodi.empty()) s.net_vodi = s.net_vodi_def;
    if (auto bad = not_a_number(c, s.net_vodi, "net_vodi"))
        return stop(c, "Перегрев холодильника\r\n" + *bad, "stop_condenser", *bad);
    double left = c.to_double(s.net_vodi, "net_vodi");
    if (left <= 0)
        return stop(c, "Перегрев холодильника", "stop_condenser",
                    over_text(c, 4, s.V[4]) + " " + s.net_vodi_def + " циклов");
    s.net_vodi = c.fmt(left - 1);
    return false;
}

void emergency_overheat(Controller& c) {
    for (int i = 1; i <= 4; ++i) {
        const ControllerState& s = c.state();
        if (acquisition::row_active(s, i) && acquisition::above(s, i, s.hot))
            stop(c, "Аварийный перегрев\r\n" + s.L[i], "stop_emergency", over_text(c, i, s.hot));
    }
}

} // namespace tarnovit::protection
