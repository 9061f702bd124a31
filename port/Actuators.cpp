#include "port/Actuators.h"

#include "core/Controller.h"
#include "core/Numbers.h"
#include "port/PortWriter.h"
#include "port/Roles.h"

namespace tarnovit::port {
namespace {

// Step 4 of a valve operation: the text in the vapour mode under automatic control replaces the
// news, otherwise it is appended; the pulse-width mode leaves the news alone.
void valve_text(Controller& c, const char* text) {
    ControllerState& s = c.state();
    if (s.SHIM) return;
    if (s.par && s.Auto) c.set_news(text);
    else c.append_news(text);
}

void lift_move(Controller& c, const std::string& length, const char* length_name, int timer, OutputRole role) {
    ControllerState& s = c.state();
    double cm = c.to_double(length, length_name);
    double ms_per_cm = c.to_double(s.lift_speed, "lift_speed");
    // The product goes through the locale's text form and back through the point-decimal parse:
    // with a decimal comma a fractional product loses its fraction.
    double product = numbers::parse_prefix(c.fmt(cm * ms_per_cm));
    double duration = numbers::round_half_even(product);
    c.timers().set_interval(timer, duration >= -1e18 && duration <= 1e18 ? static_cast<long long>(duration) : -1);
    c.timers().enable(timer);
    set_role_pins(s, role, "1");
    LPT_set(c);
}

void lift_end(Controller& c, int timer, OutputRole role) {
    c.timers().disable(timer);
    set_role_pins(c.state(), role, "0");
    LPT_set(c);
}

} // namespace

void vkl(Controller& c) {
    ControllerState& s = c.state();
    s.Caption = "СТАРТ";
    for (int i = 1; i <= 8; ++i) {
        if (s.role(OutputRole::ValveOpen)[i]) s.pin[i - 1] = "1";
        if (s.role(OutputRole::ValveClose)[i]) s.pin[i - 1] = "0";
    }
    LPT_set(c);
    valve_text(c, "Клапан открыт");
    s.News_back = rgb(200, 255, 200);
    s.Klapan_status = "1";
}

void otkl(Controller& c) {
    ControllerState& s = c.state();
    s.Caption = "СТОП";
    for (int i = 1; i <= 8; ++i) {
        if (s.role(OutputRole::ValveClose)[i]) s.pin[i - 1] = "1";
        if (s.role(OutputRole::ValveOpen)[i]) s.pin[i - 1] = "0";
    }
    LPT_set(c);
    valve_text(c, "Клапан закрыт");
    s.News_back = rgb(255, 200, 200);
    s.Klapan_status = "0";
}

void vkl2(Controller& c) {
    set_role_pins(c.state(), OutputRole::CoilCooling, "1");
    LPT_set(c);
}

void otkl2(Controller& c) {
    set_role_pins(c.state(), OutputRole::CoilCooling, "0");
    LPT_set(c);
}

void lift_up(Controller& c) { lift_move(c, c.state().lift_up_def, "lift_up_def", 5, OutputRole::LiftUp); }
void lift_down(Controller& c) { lift_move(c, c.state().lift_down_def, "lift_down_def", 6, OutputRole::LiftDown); }

void on_Timer5(Controller& c) { lift_end(c, 5, OutputRole::LiftUp); }
void on_Timer6(Controller& c) { lift_end(c, 6, OutputRole::LiftDown); }

void on_Timer7(Controller& c) {
    set_role_pins(c.state(), OutputRole::PulseOutput, "0");
    c.timers().disable(7);
    LPT_set(c);
}

} // namespace tarnovit::port
