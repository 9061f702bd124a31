#pragma once
// The take-off modes (liquid with lift, vapour with cooling pulses, pulse-width), their timer
// events, and the operator's mode and valve commands.

namespace tarnovit {
class Controller;
}

namespace tarnovit::regulation {

enum class Mode { Liquid, Vapour, Pwm };

// Phase 9 branches. A branch returning true ends the take-off step (the tick goes on at 10).
bool liquid_branch(Controller& c);
// `d` receives the vapour branch's working delay (ms), which the stable-temperature step grows.
bool vapour_branch(Controller& c, double& d);
void stable_temperature_step(Controller& c, double d);
void pwm_branch(Controller& c);

void on_Timer3(Controller& c);  // end of the cooling start delay
void on_Timer4(Controller& c);  // end of a cooling pulse
void on_Timer8(Controller& c);  // end of the closed phase of a pulse-width cycle
void on_Timer9(Controller& c);  // end of the open phase

// Operator commands.
void mode_command(Controller& c, Mode mode);  // liquid, par, SHIM
void valve_start(Controller& c);              // Start "Открыть клапан"
void valve_stp(Controller& c);                // stp "Закрыть клапан"
void valve_auto(Controller& c);               // Auto "Автоматически"; also run by the settings load
void otbor_up(Controller& c);                 // "Увеличить отбор"
void otbor_down(Controller& c);               // "Уменьшить отбор"
void manual_otb_Ch_click(Controller& c);      // after the check box has toggled
void manual_otb_change(Controller& c);
void dopusk_change(Controller& c);

} // namespace tarnovit::regulation
