// Placeholders until the settings file lands: the load applies its run-time resets without a
// file; the save only restores the working view.
#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "regulation/TakeOff.h"
#include "settings/Settings.h"

namespace tarnovit::settings {

void settings_save(Controller& c) {
    ControllerState& s = c.state();
    for (const char* f : {"F(1)", "F(2)", "F(5)"}) s.control(f).visible = false;
    s.control("F(4)").visible = true;
    for (const char* m : {"file", "Tune", "Work"}) s.control(m).enabled = true;
    s.Form1_Width = 4185;
    s.Form1_Height = 5605;
    s.News = "Файл настроек сохранен";
}

void settings_load(Controller& c) {
    ControllerState& s = c.state();
    s.TopMost = true;
    s.Form1_Width = 4185;
    s.Form1_Height = 5605;
    c.timers().set_interval(1, static_cast<long long>(s.Interval.value) * 1000);
    acquisition::hot_change(c);
    s.V1_Tag = "1";
    acquisition::apply_row_rules(s);
    s.time_error = "0";
    s.wait = s.wait_def;
    for (int i = 1; i <= 8; ++i)
        if (s.role(OutputRole::SystemStop)[i]) s.pin[i - 1] = "1";
    s.dopusk1 = c.fmt(s.dopusk.value / 10.0);
    s.manual_otb_1 = std::to_string(s.manual_otb.value);
    s.Ch_log_Tag = "0";
    s.voda_vkl = s.voda_vkl_def;
    regulation::valve_auto(c);
}

void settings_reread(Controller&) {}
void defaults_command(Controller&) {}
void apply_parameters(Controller& c) { settings_save(c); }

} // namespace tarnovit::settings
