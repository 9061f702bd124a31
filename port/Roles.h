#pragma once
// Binding of the actuator roles to pins through the check marks of their menus.

#include "core/ControllerState.h"

namespace tarnovit {
class Controller;
}

namespace tarnovit::port {

// For each checked item i of the role's menu, pin(i-1) becomes `value` ("0" or "1").
void set_role_pins(ControllerState& s, OutputRole role, const char* value);

// Notes which pins the stop line is bound to now, before a change of the bindings.
void note_stop_line(Controller& c);

// Every pin that no role is bound to becomes "0": nothing else would ever drop a pin whose
// binding moved away while it was high. Except, while the system is stopped, a pin whose last
// role was the stop line: its level is the one that holds the heater off, and it keeps it until
// a start or until another role is bound to it.
void clear_unbound_pins(Controller& c);

// Click on item k (1..8) of a role menu: toggle or move the mark, save, load.
void role_menu_click(Controller& c, OutputRole role, int k);

// "Дополнительные опции": the options view.
void options_view(Controller& c);

} // namespace tarnovit::port
