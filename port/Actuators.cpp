#include "port/Actuators.h"

#include "core/Controller.h"
#include "core/Numbers.h"
#include "port/PortWriter.h"
#include "port/Roles.h"

#include <cmath>
#include <cstdint>
#include <string>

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

// Tells the decision of an operation that changes an actuator, before its port write.
void tell(Controller& c, bool changed, const char* rule, const std::string& what) {
    if (changed) c.decide(rule, c.because(what));
}

void lift_move(Controller& c, const std::string& length, const char* length_name, int timer, OutputRole role) {
    ControllerState& s = c.state();
    double cm = c.to_double(length, length_name);
    double ms_per_cm = c.to_double(s.lift_speed, "lift_speed");
    // The product goes through the locale's text form and back through the point-decimal parse:
    // with a decimal comma a fractional product loses its fraction. A product that is not finite
    // has no text form a parse gives back (it would read as 0, a move that never ends): it fails
    // as an out-of-range one, before any timer or pin is touched.
    const double raw = cm * ms_per_cm;
    const double product = std::isfinite(raw) ? numbers::parse_prefix(c.fmt(raw)) : raw;
    const long long duration = c.interval_ms(timer, product);
    c.timers().set_interval(timer, duration);
    c.timers().enable(timer);
    set_role_pins(s, role, "1");
    const bool up = role == OutputRole::LiftUp;
    tell(c, true, up ? "lift_up" : "lift_down",
         std::string(up ? "подъемник вверх на " : "подъемник вниз на ") + std::to_string(duration) + " мс");
    LPT_set(c);
}

void lift_end(Controller& c, int timer, OutputRole role) {
    c.timers().disable(timer);
    set_role_pins(c.state(), role, "0");
    tell(c, true, "lift_stop",
         "движение подъемника окончено через " + std::to_string(c.timers().interval(timer)) + " мс");
    LPT_set(c);
}

// Sets the pins of a valve operation; true when the valve or a pin changes.
bool valve_pins(ControllerState& s, bool open) {
    const std::uint8_t before = port_byte(s);
    // The pin of the other role is written second: on a pin shared by both roles it wins.
    const OutputRole first = open ? OutputRole::ValveOpen : OutputRole::ValveClose;
    const OutputRole second = open ? OutputRole::ValveClose : OutputRole::ValveOpen;
    for (int i = 1; i <= 8; ++i) {
        if (s.role(first)[i]) s.pin[i - 1] = "1";
        if (s.role(second)[i]) s.pin[i - 1] = "0";
    }
    return s.Klapan_status != (open ? "1" : "0") || port_byte(s) != before;
}

void cooling(Controller& c, bool on) {
    ControllerState& s = c.state();
    const std::uint8_t before = port_byte(s);
    set_role_pins(s, OutputRole::CoilCooling, on ? "1" : "0");
    tell(c, c.cooling_on != on || port_byte(s) != before, on ? "cooling_on" : "cooling_off",
         on ? "охлаждение змеевика включено" : "охлаждение змеевика выключено");
    c.cooling_on = on;
    LPT_set(c);
}

} // namespace

void valve(Controller& c, bool open) {
    ControllerState& s = c.state();
    s.Caption = open ? "СТАРТ" : "СТОП";
    tell(c, valve_pins(s, open), open ? "valve_open" : "valve_close", open ? "клапан открыт" : "клапан закрыт");
    LPT_set(c);
    valve_text(c, open ? "Клапан открыт" : "Клапан закрыт");
    s.News_back = open ? rgb(200, 255, 200) : rgb(255, 200, 200);
    s.Klapan_status = open ? "1" : "0";
}

void vkl(Controller& c) { valve(c, true); }
void otkl(Controller& c) { valve(c, false); }

void vkl2(Controller& c) { cooling(c, true); }
void otkl2(Controller& c) { cooling(c, false); }

void lift_up(Controller& c) { lift_move(c, c.state().lift_up_def, "lift_up_def", Timer::LiftUp, OutputRole::LiftUp); }
void lift_down(Controller& c) { lift_move(c, c.state().lift_down_def, "lift_down_def", Timer::LiftDown, OutputRole::LiftDown); }

void on_Timer5(Controller& c) { lift_end(c, Timer::LiftUp, OutputRole::LiftUp); }
void on_Timer6(Controller& c) { lift_end(c, Timer::LiftDown, OutputRole::LiftDown); }

void on_Timer7(Controller& c) {
    ControllerState& s = c.state();
    const std::uint8_t before = port_byte(s);
    set_role_pins(s, OutputRole::PulseOutput, "0");
    c.timers().disable(Timer::WorkPulse);
    tell(c, port_byte(s) != before, "pulse_off",
         "рабочий импульс окончен через " + std::to_string(c.timers().interval(Timer::WorkPulse)) + " мс");
    LPT_set(c);
}

} // namespace tarnovit::port
