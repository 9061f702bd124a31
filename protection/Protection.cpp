#include "protection/Protection.h"

#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "core/StartStop.h"
#include "port/Actuators.h"

namespace tarnovit::protection {
namespace {

bool stop(Controller& c, std::string reason) {
    c.state().News_Tag = std::move(reason);
    system_stop(c);
    return true;
}

} // namespace

bool overheat_counter(Controller& c) {
    if (c.to_double(c.state().peregrev, "peregrev") == 0) return stop(c, "Перегрев");
    return false;
}

bool tank_limit(Controller& c) {
    const ControllerState& s = c.state();
    if (acquisition::row_active(s, 3) && acquisition::above(s, 3, s.V[3]))
        return stop(c, "Достигнут предел температуры бака");
    return false;
}

void coil_cooling(Controller& c) {
    const ControllerState& s = c.state();
    if (acquisition::row_active(s, 4) && acquisition::above(s, 4, s.V[5])) port::vkl2(c);
    else port::otkl2(c);
}

bool condenser_overheat(Controller& c) {
    ControllerState& s = c.state();
    if (!(acquisition::row_active(s, 4) && acquisition::above(s, 4, s.V[4]))) {
        s.net_vodi = s.net_vodi_def;
        return false;
    }
    // Before any tick has reset it the counter is empty: it starts from its start value.
    if (s.net_vodi.empty()) s.net_vodi = s.net_vodi_def;
    double left = c.to_double(s.net_vodi, "net_vodi");
    if (left == 0) return stop(c, "Перегрев холодильника");
    s.net_vodi = c.fmt(left - 1);
    return false;
}

void emergency_overheat(Controller& c) {
    for (int i = 1; i <= 4; ++i) {
        const ControllerState& s = c.state();
        if (acquisition::row_active(s, i) && acquisition::above(s, i, s.hot))
            stop(c, "Аварийный перегрев\r\n" + s.L[i]);
    }
}

} // namespace tarnovit::protection
