// Placeholders until the take-off modes land; each is removed as it is implemented.
#include "core/Controller.h"
#include "port/Actuators.h"
#include "regulation/TakeOff.h"

namespace tarnovit::regulation {

bool liquid_branch(Controller&) { return false; }
bool vapour_branch(Controller&) { return false; }
void stable_temperature_step(Controller&) {}
void pwm_branch(Controller&) {}
void on_Timer3(Controller& c) { c.timers().disable(3); }
void on_Timer4(Controller& c) { c.timers().disable(4); }
void on_Timer8(Controller& c) { c.timers().disable(8); }
void on_Timer9(Controller& c) { c.timers().disable(9); }
void mode_command(Controller&, Mode) {}
void valve_start(Controller&) {}
void valve_stp(Controller&) {}
void valve_auto(Controller& c) {
    ControllerState& s = c.state();
    s.Auto = true;
    s.Start = s.stp = false;
    c.set_news("");
    port::otkl(c);
}
void otbor_up(Controller&) {}
void otbor_down(Controller&) {}
void manual_otb_Ch_click(Controller&) {}
void manual_otb_change(Controller&) {}
void dopusk_change(Controller&) {}

} // namespace tarnovit::regulation
