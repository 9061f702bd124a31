#include "core/StartStop.h"

#include "core/Controller.h"
#include "port/Actuators.h"
#include "port/PortWriter.h"
#include "port/Roles.h"
#include "settings/Settings.h"

#include <string>

namespace tarnovit {

void initialize(Controller& c) {
    Because why(c, "создание окна");
    port::LPT_set(c);
}

void system_start(Controller& c) {
    ControllerState& s = c.state();
    if (const std::string& why = c.services().start_refused; !why.empty()) {
        // The outputs keep the stop image they hold; the operator reads why nothing started.
        c.decide("start_refused", "оператор: Старт системы отклонён: " + why);
        s.News = "Старт системы отклонён:\r\n" + why;
        return;
    }
    settings::settings_load(c);
    c.reading_checks.reset();
    c.timers().enable(Timer::Tick);
    s.time3 = s.time3_def;
    s.peregrev = s.peregrev_def;
    s.voda_vkl = s.voda_vkl_def;
    s.stab_temp = "0";
    s.otb = "0";
    s.News_Tag.clear();
    for (auto& p : s.pin) p = "0";
    c.stop_line_last = {};
    port::note_stop_line(c);
    c.decide("system_start", "оператор: Старт системы, все выходы выключены");
    port::LPT_set(c);
}

void operator_stop(Controller& c) {
    c.state().News_Tag = "Остановлено пользователем";
    system_stop(c, "stop_operator", "оператор: Стоп системы");
    c.state().otb = "0";
}

void system_stop(Controller& c, const char* rule, std::string why) {
    ControllerState& s = c.state();
    if (why.empty()) {
        why = s.News_Tag;
        for (char& ch : why)
            if (ch == '\r' || ch == '\n') ch = ' ';
    }
    c.decide(rule, why + ": система остановлена");
    Because inner(c, "стоп системы");
    port::otkl(c);
    port::otkl2(c);
    if (s.Ch_pulse != 1)
        for (int i = 1; i <= 8; ++i)
            if (s.role(OutputRole::PulseOutput)[i]) s.pin[i - 1] = "0";
    for (int i = 1; i <= 8; ++i)
        if (s.role(OutputRole::SystemStop)[i]) s.pin[i - 1] = "1";
    port::LPT_set(c);
    for (int id : {Timer::Tick, Timer::CoolingDelay, Timer::CoolingPulse, Timer::PwmClosed, Timer::PwmOpen}) c.timers().disable(id);
    s.News = "СИСТЕМА ОСТАНОВЛЕНА\r\n" + s.News_Tag;
}

void open_path_panel(Controller& c, int panel) {
    ControllerState& s = c.state();
    s.control("F(4)").visible = false;
    for (const char* menu : {"file", "Tune", "Work"}) s.control(menu).enabled = false;
    Control& f = s.control(panel == 1 ? "F(1)" : "F(2)");
    f.visible = true;
    f.top = 0;
    f.left = 0;
    s.Form1_Width = 4380;
    s.Form1_Height = 3735;
}

} // namespace tarnovit
