// The operator's commands that steer the take-off: the mode, the valve control, the take-off
// buttons, and the pulse-width mode's manual share and tolerance.
#include "core/Controller.h"
#include "core/Numbers.h"
#include "core/TickError.h"
#include "port/Actuators.h"
#include "regulation/TakeOff.h"
#include "settings/Settings.h"

#include <exception>
#include <initializer_list>

namespace tarnovit::regulation {
namespace {

void enable(ControllerState& s, std::initializer_list<const char*> controls, bool on) {
    for (const char* name : controls) s.control(name).enabled = on;
}

void tolerance_controls(ControllerState& s, bool on) {
    enable(s, {"Dopusk2", "dopusk1"}, on);
    s.dopusk.enabled = on;
}

// The manual share itself; its label and check box are switched apart from it.
void manual_share_values(ControllerState& s, bool on) {
    enable(s, {"manual_otb_1", "manual_temp_CH"}, on);
    s.manual_otb.enabled = on;
}

void manual_share_controls(ControllerState& s, bool on) {
    manual_share_values(s, on);
    enable(s, {"manual_otb_2", "manual_otb_Ch"}, on);
}

void take_off_buttons(ControllerState& s, bool on) { enable(s, {"otbor_up_button", "otbor_down_button"}, on); }

// The pulse-width mode's settings as automatic control offers them: the tolerance, the manual
// share check box, and the manual share itself while that check box is set.
void offer_pwm_settings(ControllerState& s) {
    tolerance_controls(s, true);
    if (s.manual_otb_Ch == 1) manual_share_values(s, true);
    enable(s, {"manual_otb_2", "manual_otb_Ch"}, true);
}

// Manual valve control holds the valve as the operator set it. A cooling pause or pulse, or a
// pulse-width phase, still under way would otherwise switch it against the command until the
// next tick stops them; they end with the command instead.
void manual_valve(Controller& c) {
    for (int id : {Timer::CoolingDelay, Timer::CoolingPulse, Timer::PwmClosed, Timer::PwmOpen}) c.timers().disable(id);
    ControllerState& s = c.state();
    take_off_buttons(s, false);
    tolerance_controls(s, false);
    manual_share_controls(s, false);
}

// "Открыть клапан" or "Закрыть клапан": the valve is held so until another valve control is
// chosen.
void hold_valve(Controller& c, bool open) {
    ControllerState& s = c.state();
    s.Start = open;
    s.stp = !open;
    s.Auto = false;
    const char* news = open ? "Ручное управление\r\nКлапан открыт" : "Ручное управление\r\nКлапан закрыт";
    c.set_news(s.SHIM ? news : "");
    Because why(c, open ? "оператор: Открыть клапан" : "оператор: Закрыть клапан");
    port::valve(c, open);
    s.News_back = open ? rgb(200, 255, 200) : rgb(255, 200, 200);
    manual_valve(c);
}

// A take-off button's operation that fails leaves everything as it was: tell the operator
// what was not done and why.
template <typename F> void button(const char* not_done, F&& operation) {
    try {
        operation();
    } catch (const std::exception& e) {
        throw TickError(std::string(not_done) + "\r\n" + e.what());
    }
}

} // namespace

void mode_command(Controller& c, Mode mode) {
    ControllerState& s = c.state();
    // Only the vapour mode lets a cooling start delay under way go on.
    if (mode != Mode::Vapour) c.timers().disable(Timer::CoolingDelay);
    s.liquid = mode == Mode::Liquid;
    s.par = mode == Mode::Vapour;
    s.SHIM = mode == Mode::Pwm;
    s.time3 = s.time3_def;
    s.peregrev = s.peregrev_def;
    s.voda_vkl = s.voda_vkl_def;
    s.stab_temp = "0";
    s.otb = "0";
    if (mode == Mode::Pwm) {
        offer_pwm_settings(s);
    } else {
        tolerance_controls(s, false);
        manual_share_controls(s, false);
    }
}

void valve_start(Controller& c) { hold_valve(c, true); }
void valve_stp(Controller& c) { hold_valve(c, false); }

void valve_auto(Controller& c) {
    ControllerState& s = c.state();
    s.Auto = true;
    s.Start = s.stp = false;
    // The operator has always seen this text so; it stays as it is.
    c.set_news(s.SHIM ? "Авто управление\r\nКлапан зарыт" : "");
    Because why(c, c.cause().empty() ? "оператор: Автоматически" : c.cause());
    port::otkl(c);
    s.News_back = rgb(255, 200, 200);
    take_off_buttons(s, true);
    if (s.SHIM) offer_pwm_settings(s);
}

void otbor_up(Controller& c) {
    ControllerState& s = c.state();
    Because why(c, "оператор: Увеличить отбор");
    if (s.liquid) {
        button("Подъемник не сдвинут", [&] { port::lift_down(c); });
    } else if (s.par) {
        s.time3 = c.fmt(numbers::parse_prefix(s.time3) + numbers::parse_prefix(s.step_up));
        c.timers().disable(Timer::CoolingDelay);
    } else if (s.SHIM) {
        button("Отбор не изменен", [&] {
            const double n = c.to_double(s.otb, "otb") + 1000;
            s.otb = n <= 100000 ? c.fmt(n) : "100000";
        });
    }
}

void otbor_down(Controller& c) {
    ControllerState& s = c.state();
    Because why(c, "оператор: Уменьшить отбор");
    if (s.liquid) {
        button("Подъемник не сдвинут", [&] { port::lift_up(c); });
    } else if (s.par) {
        const double d = numbers::parse_prefix(s.time3) - numbers::parse_prefix(s.step_d);
        s.time3 = d < 0 ? "0" : c.fmt(d);
        c.timers().disable(Timer::CoolingDelay);
    } else if (s.SHIM) {
        button("Отбор не изменен", [&] {
            const double n = c.to_double(s.otb, "otb") - 1000;
            s.otb = n >= 0 ? c.fmt(n) : "0";
        });
    }
}

void manual_otb_Ch_click(Controller& c) {
    ControllerState& s = c.state();
    const bool manual = s.manual_otb_Ch == 1;
    manual_share_values(s, manual);
    tolerance_controls(s, !manual);
}

void manual_otb_change(Controller& c) {
    ControllerState& s = c.state();
    s.manual_otb_1 = c.fmt(s.manual_otb.value);
}

void dopusk_change(Controller& c) {
    ControllerState& s = c.state();
    s.dopusk1 = c.fmt(s.dopusk.value / 10.0);
    settings::settings_save(c);
}

} // namespace tarnovit::regulation
