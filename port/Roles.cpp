#include "port/Roles.h"

#include "core/Controller.h"
#include "settings/Settings.h"

namespace tarnovit::port {

void set_role_pins(ControllerState& s, OutputRole role, const char* value) {
    const Items8& items = s.role(role);
    for (int i = 1; i <= 8; ++i)
        if (items[i]) s.pin[i - 1] = value;
}

void note_stop_line(Controller& c) {
    const Items8& stop = c.state().role(OutputRole::SystemStop);
    for (int i = 1; i <= 8; ++i)
        if (stop[i]) c.stop_line_last[i - 1] = true;
}

void clear_unbound_pins(Controller& c) {
    ControllerState& s = c.state();
    const bool stopped = !c.timers().enabled(Timer::Tick);
    for (int i = 1; i <= 8; ++i) {
        bool bound = false;
        for (const Items8& items : s.roles) bound = bound || items[i];
        bool& stop_last = c.stop_line_last[i - 1];
        if (bound) {
            stop_last = s.role(OutputRole::SystemStop)[i];
            continue;
        }
        if (!(stopped && stop_last)) s.pin[i - 1] = "0";
    }
}

void role_menu_click(Controller& c, OutputRole role, int k) {
    ControllerState& s = c.state();
    Items8& items = s.role(role);
    note_stop_line(c);
    if (items[k]) {
        items[k] = false;
    } else {
        for (int i = 1; i <= 8; ++i) items[i] = (i == k);
    }
    // The working-signal pin is dropped at once so that a moved binding leaves no pulse behind.
    if (role == OutputRole::PulseOutput) s.pin[k - 1] = "0";
    // A pin that lost its last role is dropped; the load's valve close writes the port.
    clear_unbound_pins(c);
    settings::settings_save(c);
    settings::settings_load(c);
}

void options_view(Controller& c) {
    ControllerState& s = c.state();
    s.control("F(4)").visible = false;
    Control& f5 = s.control("F(5)");
    f5.visible = true;
    f5.top = 0;
    f5.left = 0;
    s.Form1_Width = 5640;
    s.Form1_Height = 5805;
}

} // namespace tarnovit::port
