// Liquid take-off: the valve follows the control temperature, the lift steps after each wait.
#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "port/Actuators.h"
#include "regulation/Conditions.h"
#include "regulation/ModeStart.h"
#include "regulation/TakeOff.h"

namespace tarnovit::regulation {
namespace {

void liquid_regulation(Controller& c) {
    // The valve is operated at every tick, also when it is already where it should be; the lift
    // moves only when the countdown lets it.
    Because why(c, compare_text(c));
    if (temp_over(c.state(), Form::Scaled)) {
        port::otkl(c);
        if (wait_due(c)) port::lift_up(c);
    } else {
        port::vkl(c);
        if (wait_due(c)) port::lift_down(c);
    }
}

} // namespace

bool liquid_branch(Controller& c) {
    static constexpr ModeStart kStart{false, nullptr, "Ручное управление.\r\n", "Ручное управление.\r\n"};
    if (mode_start(c, kStart)) return true;
    ControllerState& s = c.state();
    if (s.Auto) {
        c.set_news(acquisition::column_status_message(c));
        liquid_regulation(c);
    }
    return false;
}

} // namespace tarnovit::regulation
