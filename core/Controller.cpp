#include "core/Controller.h"

#include "acquisition/LogReader.h"
#include "acquisition/Sensors.h"
#include "acquisition/Watchdog.h"
#include "core/Numbers.h"
#include "core/StartStop.h"
#include "core/TickError.h"
#include "port/Actuators.h"
#include "port/PortWriter.h"
#include "port/Roles.h"
#include "protection/Protection.h"
#include "regulation/Conditions.h"
#include "regulation/TakeOff.h"
#include "settings/Settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace tarnovit {

std::pair<std::string_view, int> split_index(std::string_view control) {
    auto open = control.find('(');
    if (open == std::string_view::npos || control.back() != ')') return {control, -1};
    std::string_view digits = control.substr(open + 1, control.size() - open - 2);
    int k = -1;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (ec != std::errc() || p != digits.data() + digits.size()) return {control, -1};
    return {control.substr(0, open), k};
}

Controller::Controller(ControllerServices services)
    : svc_(std::move(services)), sched_(*svc_.clock, s_.timer) {
    if (!svc_.clock) throw std::logic_error("Controller needs a clock");
    // Timer2 is enabled when the window is created: count it from now.
    s_.timer[Timer::Heartbeat].enabled = false;
    sched_.enable(Timer::Heartbeat);
}

// Every entry point other than the tick's armed phases: whatever fails is shown in the news
// panel and the event returns. Nothing here ends the program.
template <typename F> void Controller::guarded(F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        s_.News = e.what();
    } catch (...) {
        s_.News = "Внутренняя ошибка";
    }
}

double Controller::to_double(std::string_view text, std::string_view what) const {
    return numbers::locale_to_double(text, sep(), what);
}
int Controller::to_int32(std::string_view text, std::string_view what) const {
    return numbers::locale_to_int32(text, sep(), what);
}
std::string Controller::fmt(double v) const { return numbers::format(v, sep()); }

long long Controller::interval_ms(int id, double ms) const {
    const double v = numbers::round_half_even(ms);
    if (std::isfinite(v) && v >= 0 && v <= 65535) return static_cast<long long>(v);
    const std::string shown = std::isfinite(v) ? fmt(v) : v > 0 ? "бесконечность" : "-бесконечность";
    throw TickError("Недопустимый интервал таймера Timer" + std::to_string(id) + ": " + shown +
                    " мс (допустимо 0..65535)");
}

// ---- Events -----------------------------------------------------------------------------------

void Controller::event_end() {
    decided_ = false;
    acquisition::refresh_rows(s_);
    if (svc_.observer) svc_.observer->on_event_end();
}

void Controller::decide(std::string rule, std::string reason) {
    last_decision_ = Decision{std::move(rule), std::move(reason), svc_.clock->now_ms()};
    decided_ = true;
    if (svc_.observer) svc_.observer->on_decision(*last_decision_);
}

void Controller::note(std::string rule, std::string reason) {
    last_decision_ = Decision{std::move(rule), std::move(reason), svc_.clock->now_ms()};
    if (svc_.observer) svc_.observer->on_decision(*last_decision_);
}

std::string Controller::because(std::string_view what) const {
    if (cause_.empty()) return std::string(what);
    return cause_ + ": " + std::string(what);
}

void Controller::tell_input(std::string what, std::string name, std::string value) {
    if (svc_.observer) svc_.observer->on_input({std::move(what), std::move(name), std::move(value)});
}

void Controller::create() {
    tell_input("create", std::string(1, sep()), svc_.settings_codepage);
    guarded([&] { initialize(*this); });
    guarded([&] { settings::settings_load(*this); });
    event_end();
}

void Controller::external_event(const std::function<void()>& body) {
    guarded(body);
    event_end();
}

void Controller::external_event(const std::string& name, const std::string& detail, const std::function<void()>& body) {
    tell_input("external", name, detail);
    external_event(body);
}

void Controller::run_due() {
    while (auto id = sched_.take_due_us(svc_.clock->now_us())) fire_timer(*id);
}

void Controller::fire_timer(int id) {
    if (svc_.observer) svc_.observer->on_timer(id);
    if (id == Timer::Tick) {
        tick();
        event_end();
        return;
    }
    guarded([&] {
        switch (id) {
        case Timer::Heartbeat: heartbeat_off(); break;
        case Timer::CoolingDelay: regulation::on_Timer3(*this); break;
        case Timer::CoolingPulse: regulation::on_Timer4(*this); break;
        case Timer::LiftUp: port::on_Timer5(*this); break;
        case Timer::LiftDown: port::on_Timer6(*this); break;
        case Timer::WorkPulse: port::on_Timer7(*this); break;
        case Timer::PwmClosed: regulation::on_Timer8(*this); break;
        case Timer::PwmOpen: regulation::on_Timer9(*this); break;
        default: break;
        }
    });
    event_end();
}

namespace {

// The top menu a menu item sits under, for the items that have one.
std::string_view top_menu_of(std::string_view base) {
    static constexpr std::array<std::string_view, 16> tune{"liquid", "par", "SHIM", "opstop", "da", "na", "kub", "kul",
                                                           "ps", "pf", "ss", "lu", "ld", "zm", "puls", "settings"};
    for (auto t : tune)
        if (base == t) return "Tune";
    if (base == "Start" || base == "stp" || base == "Auto") return "Work";
    if (base == "fi" || base == "tk") return "file";
    if (base == "verr") return "ver";
    return {};
}

int toggled(int check) { return check == 1 ? 0 : 1; }

} // namespace

bool Controller::click(std::string_view control) {
    tell_input("click", std::string(control));
    auto [base, k] = split_index(control);
    if (auto menu = top_menu_of(base); !menu.empty()) {
        if (!s_.control(menu).enabled) return false;
    } else if (const Control* ctl = s_.find_control(control); ctl && !ctl->enabled) {
        return false;
    }
    bool known = true;
    guarded([&] { known = dispatch_click(control, true); });
    event_end();
    return known;
}

bool Controller::knows_click(std::string_view control) { return dispatch_click(control, false); }

// With `run` false nothing runs: the answer is only whether the control exists.
bool Controller::dispatch_click(std::string_view control, bool run) {
    using namespace regulation;
    auto act = [run](auto&& body) {
        if (run) body();
        return true;
    };
    auto [base, k] = split_index(control);
    if (k < 0) {
        if (control == "Start_sys_button") return act([&] { system_start(*this); });
        if (control == "Stop_sys_button") return act([&] { operator_stop(*this); });
        if (control == "liquid") return act([&] { mode_command(*this, Mode::Liquid); });
        if (control == "par") return act([&] { mode_command(*this, Mode::Vapour); });
        if (control == "SHIM") return act([&] { mode_command(*this, Mode::Pwm); });
        if (control == "Start") return act([&] { valve_start(*this); });
        if (control == "stp") return act([&] { valve_stp(*this); });
        if (control == "Auto") return act([&] { valve_auto(*this); });
        if (control == "otbor_up_button") return act([&] { otbor_up(*this); });
        if (control == "otbor_down_button") return act([&] { otbor_down(*this); });
        if (control == "manual_otb_Ch") return act([&] {
            s_.manual_otb_Ch = toggled(s_.manual_otb_Ch);
            manual_otb_Ch_click(*this);
        });
        if (control == "manual_temp_CH") return act([&] { s_.manual_temp_CH = toggled(s_.manual_temp_CH); });
        if (control == "Ch_log") return act([&] { s_.Ch_log = toggled(s_.Ch_log); });
        if (control == "Ch_pulse") return act([&] { s_.Ch_pulse = toggled(s_.Ch_pulse); });
        if (control == "wait_ch") return act([&] { s_.wait_ch = toggled(s_.wait_ch); });
        if (control == "settings") return act([&] { port::options_view(*this); });
        if (control == "fi") return act([&] { open_path_panel(*this, 1); });
        if (control == "tk") return act([&] { open_path_panel(*this, 2); });
        if (control == "OK" || control == "OK2") return act([&] { settings::settings_save(*this); });
        if (control == "OK_set") return act([&] { settings::apply_parameters(*this); });
        if (control == "Def_button") return act([&] { settings::defaults_command(*this); });
        if (control == "verr") return true;
        return false;
    }
    if (base == "opstop" && k >= 1 && k <= 3) return act([&, k = k] { opstop_click(*this, k); });
    if ((base == "da" || base == "na" || base == "kub" || base == "kul") && k >= 1 && k <= 5)
        return act([&, base = base, k = k] { acquisition::sensor_menu_click(*this, base, k); });
    for (int role = 0; role < kRoleCount; ++role)
        if (base == kRoleMenus[role] && k >= 1 && k <= 8)
            return act([&, k = k] { port::role_menu_click(*this, static_cast<OutputRole>(role), k); });
    return false;
}

bool Controller::change_scale(std::string_view name, int value) {
    tell_input("scale", std::string(name), std::to_string(value));
    const FieldInfo* f = find_field(name);
    if (!f || f->kind != FieldKind::Scale) return false;
    Scale* sc = std::get<Scale*>(f->ref(s_));
    if (!sc->enabled || !sc->in_range(value)) return false;
    guarded([&] { set_scale(name, value); });
    event_end();
    return true;
}

namespace {
// The text boxes the operator can type into: parameters, service data and the two paths.
constexpr std::array<std::string_view, 26> kEditable{
    "peregrev_def", "voda_vkl_def", "step_up", "step_d", "time_error_def", "pulse_time", "lift_up_def",
    "lift_down_def", "lift_speed", "wait_def", "net_vodi_def", "time3", "peregrev", "voda_vkl", "stab_temp",
    "Klapan_status", "time3_S", "time_log1", "time_log2", "time_error", "net_vodi", "wait", "otb",
    "time3_def", "LogPath(1)", "Path"};
} // namespace

bool Controller::is_editable(std::string_view name) {
    for (auto e : kEditable)
        if (e == name) return true;
    return false;
}

bool Controller::edit_text(std::string_view name, std::string text) {
    tell_input("text", std::string(name), text);
    if (!is_editable(name)) return false;
    *std::get<std::string*>(find_field(name)->ref(s_)) = std::move(text);
    event_end();
    return true;
}

void Controller::set_scale(std::string_view name, int value) {
    const FieldInfo* f = find_field(name);
    if (!f || f->kind != FieldKind::Scale) throw std::logic_error("not a scale: " + std::string(name));
    Scale* sc = std::get<Scale*>(f->ref(s_));
    if (!sc->in_range(value))
        throw TickError(std::string(name) + ": " + std::to_string(value) + " - значение вне диапазона");
    if (sc->value == value) return;
    sc->value = value;
    on_scale_changed(name);
}

void Controller::on_scale_changed(std::string_view name) {
    auto [base, k] = split_index(name);
    if (base == "V") {
        acquisition::threshold_change(*this, k);
    } else if (name == "Interval") {
        if (acquisition::load_guard_held(*this)) return;
        s_.Inter = std::to_string(s_.Interval.value);
        sched_.set_interval(Timer::Tick, static_cast<long long>(s_.Interval.value) * 1000);
        settings::settings_save(*this);
    } else if (name == "hot") {
        acquisition::hot_change(*this);
    } else if (name == "dopusk") {
        regulation::dopusk_change(*this);
    } else if (name == "manual_otb") {
        regulation::manual_otb_change(*this);
    }
}

// ---- The control tick ---------------------------------------------------------------------------

void Controller::phase(int n) {
    if (svc_.observer) svc_.observer->on_phase(n);
}

void Controller::heartbeat_off() {
    s_.Shape1_fill = kMenuColour;
    sched_.disable(Timer::Heartbeat);
    s_.Caption = "           " + s_.Caption;
    // Between two valve operations the caption gains 11 spaces at every heartbeat; past ten of
    // them it stops growing, so that a long run without a valve operation does not grow it
    // without end (half a megabyte a day at a 2 s tick, sent to the window title every tick).
    constexpr std::size_t kMaxLeadingSpaces = 110;
    std::size_t lead = s_.Caption.find_first_not_of(' ');
    if (lead == std::string::npos) lead = s_.Caption.size();
    if (lead > kMaxLeadingSpaces) s_.Caption.erase(0, lead - kMaxLeadingSpaces);
}

void Controller::working_signal() {
    const std::uint8_t before = port::port_byte(s_);
    for (int i = 1; i <= 8; ++i)
        if (s_.role(OutputRole::PulseOutput)[i]) s_.pin[i - 1] = "1";
    if (port::port_byte(s_) != before)
        decide("pulse_on", s_.Ch_pulse == 1 ? "такт: рабочий импульс " + s_.pulse_time + " мс" : "такт: рабочий сигнал");
    if (s_.Ch_pulse == 1) {
        sched_.set_interval(Timer::WorkPulse, to_int32(s_.pulse_time, "pulse_time"));
        sched_.enable(Timer::WorkPulse);
    } else {
        port::LPT_set(*this);
    }
}

void Controller::tell_at_tick_end(std::string_view text) {
    if (text.empty()) return;
    if (!tick_end_news_.empty()) tick_end_news_ += "\r\n";
    tick_end_news_ += text;
}

void Controller::tick() {
    // Failures before the handler is armed (phases 2 and 3) are told at the end of the tick, so
    // that the later phases' texts do not hide them.
    std::string early_failure;
    auto tell = [&](const std::string& text) {
        if (!text.empty()) early_failure += (early_failure.empty() ? "" : "\r\n") + text;
    };
    auto early = [&](auto&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            tell(e.what());
        } catch (...) {
            tell("Внутренняя ошибка");
        }
    };
    auto finish = [&] {
        // The take-off step replaced the handler's text: the read failure is told again, unless
        // the news names it already (a stop for it).
        if (const std::string& e = s_.readings.log_error; !e.empty() && s_.News.find(e) == std::string::npos)
            tell_at_tick_end(e);
        // The watchdog's count first of the notices: the news panel shows few lines.
        if (const std::string line = acquisition::watchdog_view(*this); !line.empty())
            tick_end_news_ = tick_end_news_.empty() ? line : line + "\r\n" + tick_end_news_;
        tell_at_tick_end(early_failure);
        if (!tick_end_news_.empty()) s_.News += (s_.News.empty() ? "" : "\r\n") + tick_end_news_;
        tick_end_news_.clear();
    };

    phase(1);
    s_.Shape1_fill = rgb(255, 0, 0);
    sched_.enable(Timer::Heartbeat);

    phase(2);
    early([&] { working_signal(); });
    phase(3);
    early([&] { tell(settings::settings_reread(*this)); });

    phase(4);
    bool handler_used = false;
    auto take = [&](const char* what) {
        s_.News = what;
        handler_used = true;
    };

    try {
        phase(5);
        last_line_.clear();
        std::string line;
        bool readable = true;
        try {
            line = svc_.log_file_ops ? acquisition::read_last_line(*svc_.log_file_ops, s_.LogPath1)
                                     : acquisition::read_last_line(s_.LogPath1);
            s_.readings.log_error.clear();
            s_.readings.log_errno = 0;
        } catch (const acquisition::LogReadError& e) {
            // A log that cannot be read gives no reading to trust: a bad tick of the watchdog,
            // and a read error of every active row for the take-off step, which still runs (its
            // read check closes the valve). The handler's text is told at the end of the tick.
            s_.readings.log_error = e.what();
            s_.readings.log_errno = e.err;
            acquisition::unreadable_log_count(*this);
            take(e.what());
            readable = false;
        }
        if (readable) tell_input("line", {}, line);
        else tell_input("log_error", std::to_string(s_.readings.log_errno), s_.readings.log_error);
        if (readable) {
            last_line_ = line;
            phase(6);
            acquisition::distribute(*this, line);
            acquisition::check_readings(*this);
            regulation::read_pressure(*this, line);
            phase(7);
            acquisition::staleness_count(*this, line);
        }
        phase(8);
        acquisition::colour_readings(*this);
        phase(9);
        bool to_10 = false;
        double delay = 0;  // the vapour branch's working delay; only used with par checked
        if (s_.liquid) to_10 = regulation::liquid_branch(*this);
        if (!to_10 && s_.par) to_10 = regulation::vapour_branch(*this, delay);
        if (!to_10) regulation::stable_temperature_step(*this, delay);
        if (!to_10 && s_.SHIM) regulation::pwm_branch(*this);
    } catch (const std::exception& e) {
        take(e.what());
    } catch (...) {
        take("Внутренняя ошибка");
    }

    // Phases 10 to 14 as steps; a step returning true ended the tick. The first error reruns
    // them from phase 10; a second error skips only the step that failed, so that the
    // protective stops after it still run.
    // The rule this loop hides: when no phase before 10 took the error handler, a step that
    // throws sends the loop back to phase 10, so every step before it runs twice in one tick.
    // Each step must therefore be harmless to repeat: it judges the state as it stands and
    // writes what that state asks for (an output, a stop, a decision), the same the second
    // time; it never counts, toggles or appends once per call. A counter belongs before
    // phase 10 (the watchdog's and the overheat count are stepped in phases 5 to 9), and a
    // step that acts once clears what it fired on (the logger's restart zeroes the bad ticks).
    struct Step {
        int phase;
        bool (*run)(Controller&);
    };
    static constexpr Step steps[] = {
        {10, [](Controller& c) { return acquisition::watchdog_decision(c); }},
        {10, [](Controller& c) { return acquisition::stuck_stop(c); }},
        {11, [](Controller& c) { return protection::overheat_counter(c); }},
        {11, [](Controller& c) { return protection::tank_limit(c); }},
        {12, [](Controller& c) { protection::coil_cooling(c); return false; }},
        {13, [](Controller& c) { return protection::condenser_overheat(c); }},
        {14, [](Controller& c) { protection::emergency_overheat(c); return true; }},
    };
    constexpr std::size_t n_steps = sizeof steps / sizeof steps[0];
    for (std::size_t i = 0; i < n_steps; ++i) {
        if (i == 0 || steps[i].phase != steps[i - 1].phase) phase(steps[i].phase);
        try {
            if (steps[i].run(*this)) break;
        } catch (const std::exception& e) {
            if (!handler_used) {
                take(e.what());
                i = static_cast<std::size_t>(-1);  // again from phase 10
            } else {
                s_.News = e.what();
            }
        } catch (...) {
            if (!handler_used) {
                take("Внутренняя ошибка");
                i = static_cast<std::size_t>(-1);
            } else {
                s_.News = "Внутренняя ошибка";
            }
        }
    }
    finish();
}

} // namespace tarnovit
