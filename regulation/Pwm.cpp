// Pulse-width take-off: at each tick one cycle of one tick period, closed for the part of the
// period that the share otb (thousandths of a percent) leaves, then open for the share. Timer8
// measures the closed phase, Timer9 the open phase.
#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "port/Actuators.h"
#include "regulation/Conditions.h"
#include "regulation/ModeStart.h"
#include "regulation/TakeOff.h"
#include "regulation/TakeOffTimers.h"


namespace tarnovit::regulation {
namespace {

constexpr int kClosedTimer = Timer::PwmClosed;
constexpr int kOpenTimer = Timer::PwmOpen;
constexpr double kFull = 100000;  // 100 %

void stop_cycle(Controller& c) {
    c.timers().disable(kClosedTimer);
    c.timers().disable(kOpenTimer);
}

double otb_of(const Controller& c) { return c.to_double(c.state().otb, "otb"); }
void set_otb(Controller& c, double v) { c.state().otb = c.fmt(v); }

void take_off_stopped(Controller& c) {
    port::otkl(c);
    c.set_news("Отбор остановлен");
}

void take_off_full(Controller& c) {
    port::vkl(c);
    c.set_news("Отбор максимальный");
}

void arm_pwm_cycle(Controller& c) {
    ControllerState& s = c.state();
    const double otb = otb_of(c);
    const double seconds = s.Interval.value;
    assign_interval(c, kClosedTimer, (kFull - otb) * seconds / 100);
    // A cycle lasts exactly one period: the open phase of the previous one runs out in this
    // tick's millisecond and closes the valve just after it.
    assign_next_interval(c, kOpenTimer, otb * seconds / 100);
    c.timers().enable(kClosedTimer);
}

// A rise of the share by step_up (below the threshold, or after 10 stable ticks), or full
// take-off when the rise would reach 100 %.
void share_up(Controller& c, double step_up) {
    if (otb_of(c) + step_up < kFull) {
        if (wait_due(c)) set_otb(c, otb_of(c) + step_up);
        if (otb_of(c) != 0) arm_pwm_cycle(c);
    } else {
        if (wait_due(c)) c.state().otb = "100000";
        take_off_full(c);
    }
}

void automatic_share(Controller& c) {
    ControllerState& s = c.state();
    const double step_up = numbers::parse_prefix(s.step_up);
    const double step_d = numbers::parse_prefix(s.step_d);
    Because why(c, compare_text(c, temp_over_dopusk(s)) + ", отбор " + s.otb);

    if (temp_over(s, Form::Divided)) {
        s.stab_temp = "0";
        if (temp_over_dopusk(s)) {
            // Beyond the tolerance the take-off pauses for this tick whatever the share.
            if (wait_due(c)) {
                const double lower = otb_of(c) - step_d;
                if (lower > 0) set_otb(c, lower);
                else s.otb = "0";
            }
            take_off_stopped(c);
            stop_cycle(c);
        } else if (otb_of(c) - step_d > 0) {
            if (wait_due(c)) set_otb(c, otb_of(c) - step_d);
            arm_pwm_cycle(c);
        } else {
            if (wait_due(c)) s.otb = "0";
            take_off_stopped(c);
            stop_cycle(c);
        }
        return;
    }
    if (temp_under(s)) {
        // The cycle of the tick before is left to end on its own when the take-off goes full.
        share_up(c, step_up);
        s.stab_temp = "0";
        return;
    }
    const double stable = c.to_double(s.stab_temp, "stab_temp") + 1;
    s.stab_temp = c.fmt(stable);
    if (stable == 10) {
        share_up(c, step_up);
        s.stab_temp = "0";
        return;
    }
    const double otb = otb_of(c);
    if (otb > 0 && otb + step_up < kFull) {
        arm_pwm_cycle(c);
    } else if (otb == 0) {
        take_off_stopped(c);
    } else {
        if (wait_due(c)) s.otb = "100000";
        take_off_full(c);
    }
}

void manual_share_cycle(Controller& c) {
    ControllerState& s = c.state();
    const double otb = 1000.0 * s.manual_otb.value;
    Because why(c, "ручной отбор " + c.fmt(s.manual_otb.value) + "%");
    set_otb(c, otb);
    if (otb > 0 && otb + numbers::parse_prefix(s.step_up) < kFull) {
        arm_pwm_cycle(c);
    } else if (otb == 0) {
        take_off_stopped(c);
        stop_cycle(c);
    } else {
        s.otb = "100000";
        take_off_full(c);
        stop_cycle(c);
    }
}

// A check box counts only while the operator can use it.
bool in_use(const ControllerState& s, int check, const char* control) {
    return check == 1 && s.find_control(control) && s.find_control(control)->enabled;
}

void phase_news(Controller& c, const char* valve) {
    ControllerState& s = c.state();
    s.time3_S = c.fmt(numbers::parse_prefix(s.otb) / 1000);
    c.set_news("Отбор " + s.time3_S + "%\r\n" + valve);
}

} // namespace

void pwm_branch(Controller& c) {
    static constexpr ModeStart kStart{false, nullptr, "Ручное управление\r\nКлапан закрыт",
                                      "Ручное управление\r\nКлапан открыт", stop_cycle};
    if (mode_start(c, kStart)) return;
    ControllerState& s = c.state();
    if (s.Auto) {
        if (!in_use(s, s.manual_otb_Ch, "manual_otb_Ch")) {
            automatic_share(c);
        } else if (in_use(s, s.manual_temp_CH, "manual_temp_CH")) {
            c.set_news(acquisition::column_status_message(c));
            Because why(c, compare_text(c));
            if (temp_over(s, Form::Scaled)) port::otkl(c);
            else manual_share_cycle(c);
        } else {
            manual_share_cycle(c);
        }
    }
}

void on_Timer8(Controller& c) {
    Because why(c, "закрытая фаза ШИМ " + std::to_string(c.timers().interval(kClosedTimer)) + " мс окончена");
    port::vkl(c);
    c.timers().disable(kClosedTimer);
    c.timers().enable(kOpenTimer);
    phase_news(c, "клапан открыт");
}

void on_Timer9(Controller& c) {
    Because why(c, "открытая фаза ШИМ " + std::to_string(c.timers().interval(kOpenTimer)) + " мс окончена");
    port::otkl(c);
    c.timers().disable(kOpenTimer);
    phase_news(c, "клапан закрыт");
}

} // namespace tarnovit::regulation
