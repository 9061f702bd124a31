// Vapour take-off: the valve output switches the cooling water in pulses of voda_vkl ms, and the
// regulation lengthens or shortens the pause time3 between them. Timer3 measures the pause (in
// pieces of at most a minute, the remaining minutes in its tag), Timer4 the pulse.
#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "core/TickError.h"
#include "port/Actuators.h"
#include "regulation/Conditions.h"
#include "regulation/ModeStart.h"
#include "regulation/TakeOff.h"
#include "regulation/TakeOffTimers.h"

#include <cmath>


namespace tarnovit::regulation {
namespace {

constexpr int kDelayTimer = Timer::CoolingDelay;
constexpr int kPulseTimer = Timer::CoolingPulse;
constexpr double kMinute = 60000;

void stop_timers(Controller& c) {
    c.timers().disable(kDelayTimer);
    c.timers().disable(kPulseTimer);
}

// Sets Timer3 so that, once enabled, it starts a pulse after d ms: the interval is the part of
// d beyond its whole minutes, the tag the minutes that follow it (interval + 60000 x tag = d).
// Nothing is written when the interval is one the timer rejects.
void arm_cooling_delay(Controller& c, double d) {
    ControllerState& s = c.state();
    if (d <= kMinute) {
        assign_interval(c, kDelayTimer, d);
        s.timer[kDelayTimer].tag = "0";
        return;
    }
    double minutes = std::ceil(d / kMinute) - 1;
    // A remainder below half a millisecond would round to a period of 0, which never fires and
    // would hold the pause for good: its last whole minute takes it over instead.
    if (numbers::round_half_even(d - kMinute * minutes) == 0) minutes -= 1;
    assign_interval(c, kDelayTimer, d - kMinute * minutes);
    s.timer[kDelayTimer].tag = c.fmt(minutes);
}

// Automatic regulation; true when it ends the take-off step.
bool vapour_regulation(Controller& c, double& d) {
    ControllerState& s = c.state();
    Scheduler& timers = c.timers();
    assign_next_interval(c, kPulseTimer, numbers::parse_prefix(s.voda_vkl));

    Because why(c, compare_text(c) + ", пауза " + c.fmt(d) + " мс");
    if (temp_over(s, Form::Divided)) {
        s.stab_temp = "0";
        port::vkl(c);  // a pulse begins now
        // A delay already at 0 cannot wait: it goes straight on to maximum cooling.
        const bool change = d == 0 || wait_due(c);
        if (change) {
            const double step_d = numbers::parse_prefix(s.step_d);
            if (d >= step_d) {
                d -= step_d;
                arm_cooling_delay(c, d);
            } else {
                Because most(c, compare_text(c) + ", пауза " + c.fmt(d) + " < шаг " + c.fmt(step_d) + " мс");
                port::vkl(c);
                d = 0;
                s.peregrev = c.fmt(c.to_double(s.peregrev, "peregrev") - 1);
                c.set_news("Максимум охлаждения!\r\nДо остановки " + s.peregrev + " циклов ");
                stop_timers(c);  // the valve stays open
                return false;
            }
        }
        timers.enable(kDelayTimer);
        restart(c, kPulseTimer);  // the pulse begun at this tick lasts voda_vkl from now
        return false;
    }

    // A pulse or a pause under way is left to its timer; nothing is evaluated meanwhile.
    if (timers.enabled(kPulseTimer) || timers.enabled(kDelayTimer)) return true;
    s.peregrev = c.fmt(numbers::parse_prefix(s.peregrev_def));
    if (temp_under(s)) {
        d += numbers::parse_prefix(s.step_up);
        s.stab_temp = "0";
    } else {
        s.stab_temp = c.fmt(c.to_double(s.stab_temp, "stab_temp") + 1);
    }
    arm_cooling_delay(c, d);
    timers.enable(kDelayTimer);
    return false;
}

// A valve left open outside a pulse is closed, under every kind of valve control.
void close_outside_pulse(Controller& c) {
    const bool valve_open = c.to_double(c.state().Klapan_status, "Klapan_status") == 1;
    if (!c.timers().enabled(kPulseTimer) && valve_open) {
        Because why(c, "клапан открыт вне импульса охлаждения");
        port::otkl(c);
    }
}

} // namespace

bool vapour_branch(Controller& c, double& d) {
    // Under automatic control the valve text replaces the news in this mode; the operator must
    // still see why the cooling runs while a reading has failed.
    static constexpr ModeStart kStart{true, "Ошибка чтения температуры\r\nКлапан открыт", "Ручное управление.\r\n",
                                      "Ручное управление.\r\n", stop_timers, close_outside_pulse};
    ControllerState& s = c.state();
    d = numbers::parse_prefix(s.time3);
    if (mode_start(c, kStart)) return true;
    if (s.Auto) {
        if (vapour_regulation(c, d)) return true;
        s.time3 = c.fmt(d);
    }
    return false;
}

void stable_temperature_step(Controller& c, double d) {
    ControllerState& s = c.state();
    if (c.to_double(s.stab_temp, "stab_temp") != 10) return;
    // The longer delay takes effect at the next arming of Timer3. It grows from the branch's own
    // working delay: time3 read again would lose a fraction written with a decimal comma.
    if (s.par) s.time3 = c.fmt(d + numbers::parse_prefix(s.step_up));
    s.stab_temp = "0";
}

void on_Timer3(Controller& c) {
    ControllerState& s = c.state();
    TimerRec& t = s.timer[kDelayTimer];
    double minutes_left = 0;
    try {
        minutes_left = c.to_double(t.tag, "Timer3.Tag");
    } catch (const TickError& e) {
        // No count to go on from: drop the pause, so that the next tick arms a fresh one from
        // time3 instead of this timer failing again every period.
        c.timers().disable(kDelayTimer);
        t.tag = "0";
        throw TickError(std::string(e.what()) + "\r\nЗадержка охлаждения отменена");
    }
    if (minutes_left != 0) {
        t.tag = c.fmt(minutes_left - 1);
        c.timers().set_interval(kDelayTimer, static_cast<long long>(kMinute));
        return;
    }
    Because why(c, "задержка охлаждения истекла");
    port::vkl(c);
    c.timers().enable(kPulseTimer);
    c.timers().disable(kDelayTimer);
}

void on_Timer4(Controller& c) {
    ControllerState& s = c.state();
    {
        Because why(c, "импульс охлаждения " + std::to_string(c.timers().interval(kPulseTimer)) + " мс окончен");
        port::otkl(c);
    }
    double delay = 0;
    try {
        delay = c.to_double(s.time3, "time3");
    } catch (const TickError& e) {
        // The pulse has ended all the same: the valve is closed; only the report is missing.
        c.timers().disable(kPulseTimer);
        throw TickError(std::string(e.what()) + "\r\nОхлаждение отключено");
    }
    s.time3_S = c.fmt(delay / 1000);
    s.News_back = rgb(255, 200, 200);
    c.set_news("Охлаждение отключено на\r\n" + s.time3_S + "\r\n секунд");
    c.timers().disable(kPulseTimer);
}

} // namespace tarnovit::regulation
