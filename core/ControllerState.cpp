#include "core/ControllerState.h"
#include "core/Timer.h"

#include <stdexcept>

namespace tarnovit {

const char* reading_state_word(ReadingState r) {
    switch (r) {
    case ReadingState::Inactive: return "inactive";
    case ReadingState::None: return "none";
    case ReadingState::Ok: return "ok";
    case ReadingState::Failed: return "failed";
    }
    return "none";
}

namespace {

std::string idx(const char* base, int i) { return std::string(base) + "(" + std::to_string(i) + ")"; }

struct TimerStart {
    bool enabled;
    int interval;
};
// Enable state and interval of Timer1..Timer9 when the window is created.
constexpr std::array<TimerStart, 10> kTimerStart{{
    {false, 0}, {false, 2000}, {true, 400}, {false, 2000}, {false, 0},
    {false, 4000}, {false, 1000}, {false, 1500}, {false, 0}, {false, 0},
}};

} // namespace

ControllerState::ControllerState() {
    const int v_defaults[6] = {0, 880, 770, 880, 880, 880};
    for (int i = 1; i <= 5; ++i) V[i] = Scale{v_defaults[i], 1000, 200};
    for (int i = 1; i <= 9; ++i) {
        timer[i].enabled = kTimerStart[i].enabled;
        timer[i].interval = kTimerStart[i].interval;
    }
    timer[Timer::CoolingDelay].tag = "0";
    T_back = {Colour{}, rgb(255, 255, 255), rgb(255, 255, 255)};
    T_fore = {Colour{}, rgb(0, 0, 0), rgb(0, 0, 0)};

    // Rows of the temperature panel and the other controls that can be disabled.
    for (int i = 0; i <= 5; ++i) ctl[idx("L", i)];
    for (int i = 1; i <= 4; ++i) ctl[idx("T", i)];
    for (int i = 1; i <= 5; ++i) ctl[idx("T2", i)];
    for (const char* name : {"otbor_up_button", "otbor_down_button", "Dopusk2", "dopusk1", "manual_otb_2",
                             "manual_otb_Ch", "manual_otb_1", "manual_temp_CH"})
        ctl[name].enabled = false;
    for (const char* name : {"Start_sys_button", "Stop_sys_button", "file", "Tune", "Work", "ver", "OK", "OK2",
                             "OK_set", "Def_button", "Shape1", "LPT_status", "Frame1", "News"})
        ctl[name];
    // Panels at their design places (twips); all shown when the window is created.
    ctl["F(1)"] = Control{true, true, 4620, 60};
    ctl["F(2)"] = Control{true, true, 8940, 60};
    ctl["F(4)"] = Control{true, true, 0, 0};
    ctl["F(5)"] = Control{true, true, 30, 5070};
    ctl["Frame2"] = Control{true, true, 5670, 4200};
}

Control& ControllerState::control(std::string_view name) {
    auto it = ctl.find(name);
    if (it == ctl.end()) throw std::logic_error("unknown control " + std::string(name));
    return it->second;
}

const Control* ControllerState::find_control(std::string_view name) const {
    auto it = ctl.find(name);
    return it == ctl.end() ? nullptr : &it->second;
}

// ---- Registry ------------------------------------------------------------------------------

namespace {

std::vector<FieldInfo> build_registry() {
    std::vector<FieldInfo> r;
    auto text = [&](std::string name, int line, std::string ControllerState::*m) {
        r.push_back({std::move(name), FieldKind::Text, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); }});
    };
    auto scale = [&](std::string name, int line, Scale ControllerState::*m) {
        r.push_back({std::move(name), FieldKind::Scale, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); }});
    };
    auto check = [&](std::string name, int line, int ControllerState::*m) {
        r.push_back({std::move(name), FieldKind::CheckBox, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); }});
    };
    auto mark = [&](std::string name, int line, bool ControllerState::*m) {
        r.push_back({std::move(name), FieldKind::CheckMark, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); }});
    };
    auto marks5 = [&](const char* base, int first_line, Items5 ControllerState::*m) {
        for (int i = 1; i <= 5; ++i)
            r.push_back({idx(base, i), FieldKind::CheckMark, first_line ? first_line + i - 1 : 0,
                         [m, i](ControllerState& s) -> FieldRef { return &(s.*m)[i]; }});
    };

    // Settings file order first, so that the registry reads like the file.
    text("LogPath(1)", 2, &ControllerState::LogPath1);
    text("Path", 3, &ControllerState::Path);
    for (int i = 1; i <= 3; ++i)
        r.push_back({idx("opstop", i), FieldKind::CheckMark, 3 + i,
                     [i](ControllerState& s) -> FieldRef { return &s.opstop[i]; }});
    for (int role = 0; role < kRoleCount; ++role)
        for (int i = 1; i <= 8; ++i)
            r.push_back({idx(kRoleMenus[role], i), FieldKind::CheckMark, 7 + role * 8 + i - 1,
                         [role, i](ControllerState& s) -> FieldRef { return &s.roles[role][i]; }});
    for (int i = 1; i <= 5; ++i)
        r.push_back({idx("T2", i), FieldKind::Text, 62 + i, [i](ControllerState& s) -> FieldRef { return &s.T2[i]; }});
    for (int i = 1; i <= 5; ++i)
        r.push_back({idx("V", i), FieldKind::Scale, 67 + i, [i](ControllerState& s) -> FieldRef { return &s.V[i]; }});
    text("Inter", 73, &ControllerState::Inter);
    scale("Interval", 74, &ControllerState::Interval);
    marks5("da", 75, &ControllerState::da);
    marks5("na", 80, &ControllerState::na);
    marks5("kub", 85, &ControllerState::kub);
    marks5("kul", 90, &ControllerState::kul);
    text("time3_def", 95, &ControllerState::time3_def);
    text("peregrev_def", 96, &ControllerState::peregrev_def);
    text("voda_vkl_def", 97, &ControllerState::voda_vkl_def);
    text("step_up", 98, &ControllerState::step_up);
    text("step_d", 99, &ControllerState::step_d);
    scale("hot", 100, &ControllerState::hot);
    check("Ch_log", 101, &ControllerState::Ch_log);
    text("lift_up_def", 102, &ControllerState::lift_up_def);
    text("lift_down_def", 103, &ControllerState::lift_down_def);
    text("lift_speed", 104, &ControllerState::lift_speed);
    text("net_vodi_def", 105, &ControllerState::net_vodi_def);
    text("wait_def", 106, &ControllerState::wait_def);
    check("wait_ch", 107, &ControllerState::wait_ch);
    check("Ch_pulse", 108, &ControllerState::Ch_pulse);
    scale("dopusk", 109, &ControllerState::dopusk);
    text("time_error_def", 110, &ControllerState::time_error_def);

    // Not persisted.
    text("pulse_time", 0, &ControllerState::pulse_time);
    scale("manual_otb", 0, &ControllerState::manual_otb);
    check("manual_otb_Ch", 0, &ControllerState::manual_otb_Ch);
    check("manual_temp_CH", 0, &ControllerState::manual_temp_CH);
    mark("liquid", 0, &ControllerState::liquid);
    mark("par", 0, &ControllerState::par);
    mark("SHIM", 0, &ControllerState::SHIM);
    mark("Start", 0, &ControllerState::Start);
    mark("stp", 0, &ControllerState::stp);
    mark("Auto", 0, &ControllerState::Auto);
    text("time3", 0, &ControllerState::time3);
    text("time3_S", 0, &ControllerState::time3_S);
    text("peregrev", 0, &ControllerState::peregrev);
    text("voda_vkl", 0, &ControllerState::voda_vkl);
    text("stab_temp", 0, &ControllerState::stab_temp);
    text("Klapan_status", 0, &ControllerState::Klapan_status);
    text("time_log1", 0, &ControllerState::time_log1);
    text("time_log2", 0, &ControllerState::time_log2);
    text("time_error", 0, &ControllerState::time_error);
    text("net_vodi", 0, &ControllerState::net_vodi);
    text("wait", 0, &ControllerState::wait);
    text("otb", 0, &ControllerState::otb);
    for (int i = 1; i <= 4; ++i)
        r.push_back({idx("T", i), FieldKind::Text, 0, [i](ControllerState& s) -> FieldRef { return &s.T[i]; }});
    for (int i = 0; i <= 5; ++i)
        r.push_back({idx("L", i), FieldKind::Text, 0, [i](ControllerState& s) -> FieldRef { return &s.L[i]; }});
    for (int i = 0; i <= 7; ++i)
        r.push_back({idx("pin", i), FieldKind::Text, 0, [i](ControllerState& s) -> FieldRef { return &s.pin[i]; }});
    text("hot1", 0, &ControllerState::hot1);
    text("dopusk1", 0, &ControllerState::dopusk1);
    text("manual_otb_1", 0, &ControllerState::manual_otb_1);
    text("Form1.Tag", 0, &ControllerState::Form1_Tag);
    text("News.Tag", 0, &ControllerState::News_Tag);
    text("Ch_log.Tag", 0, &ControllerState::Ch_log_Tag);
    text("V(1).Tag", 0, &ControllerState::V1_Tag);
    r.push_back({"Timer3.Tag", FieldKind::Text, 0, [](ControllerState& s) -> FieldRef { return &s.timer[Timer::CoolingDelay].tag; }});
    text("Caption", 0, &ControllerState::Caption);
    text("News", 0, &ControllerState::News);
    return r;
}

} // namespace

const std::vector<FieldInfo>& field_registry() {
    static const std::vector<FieldInfo> registry = build_registry();
    return registry;
}

const FieldInfo* find_field(std::string_view name) {
    static const std::map<std::string, const FieldInfo*, std::less<>> by_name = [] {
        std::map<std::string, const FieldInfo*, std::less<>> m;
        for (const FieldInfo& f : field_registry()) m.emplace(f.name, &f);
        return m;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

const std::array<const FieldInfo*, 111>& settings_lines() {
    static const std::array<const FieldInfo*, 111> lines = [] {
        std::array<const FieldInfo*, 111> a{};
        for (const FieldInfo& f : field_registry())
            if (f.file_line > 0) a.at(f.file_line) = &f;
        return a;
    }();
    return lines;
}

std::string field_text(const ControllerState& s, const FieldInfo& f) {
    FieldRef ref = f.ref(const_cast<ControllerState&>(s));
    struct {
        std::string operator()(std::string* p) const { return *p; }
        std::string operator()(Scale* p) const { return std::to_string(p->value); }
        std::string operator()(bool* p) const { return *p ? "1" : "0"; }
        std::string operator()(int* p) const { return std::to_string(*p); }
    } visit;
    return std::visit(visit, ref);
}

std::pair<Colour, Colour> ControllerState::reading_colours(int r) const {
    if (r <= 2) return {T_back[r], T_fore[r]};
    if (readings.row[r] == ReadingState::None) return {kNoReadingBack, kNoReadingFore};
    if (readings.row[r] == ReadingState::Failed) return {kFailedBack, kFailedFore};
    return {rgb(255, 255, 255), rgb(0, 0, 0)};
}

std::optional<std::string> ControllerState::text_of(std::string_view name) const {
    if (const FieldInfo* f = find_field(name)) return field_text(*this, *f);
    // What the controller found out, not fields: reading(r) and reading_failure(r) for rows 1..4,
    // log_error, watchdog.line / .refused / .cause, settings_report.text / .kept_as / .lines.
    if (name.size() == 10 && name.substr(0, 8) == "reading(" && name[8] >= '1' && name[8] <= '4' && name[9] == ')')
        return reading_state_word(readings.row[name[8] - '0']);
    if (name.size() == 18 && name.substr(0, 16) == "reading_failure(" && name[16] >= '1' && name[16] <= '4' &&
        name[17] == ')')
        return readings.failure[name[16] - '0'];
    if (name == "log_error") return readings.log_error;
    if (name == "watchdog.line") return watchdog.line;
    if (name == "watchdog.refused") return watchdog.refused;
    if (name == "watchdog.cause") return watchdog.cause;
    if (name == "settings_report.text") return settings_report.text;
    if (name == "settings_report.kept_as") return settings_report.kept_as;
    if (name == "settings_report.lines") {
        std::string out;
        for (int n : settings_report.bad_lines) out += (out.empty() ? "" : " ") + std::to_string(n);
        return out;
    }

    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view base = name.substr(0, dot), attr = name.substr(dot + 1);

    if (base.size() == 6 && base.substr(0, 5) == "Timer" && base[5] >= '1' && base[5] <= '9') {
        const TimerRec& t = timer[base[5] - '0'];
        if (attr == "enabled") return t.enabled ? "1" : "0";
        if (attr == "interval") return std::to_string(t.interval);
        return std::nullopt;
    }
    if (base == "Form1") {
        if (attr == "Width") return std::to_string(Form1_Width);
        if (attr == "Height") return std::to_string(Form1_Height);
        if (attr == "TopMost") return TopMost ? "1" : "0";
        return std::nullopt;
    }
    if (attr == "BackColor" || attr == "ForeColor" || attr == "FillColor") {
        if (base == "News" && attr == "BackColor") return News_back.text();
        if (base == "Shape1" && attr == "FillColor") return Shape1_fill.text();
        if (base.size() == 4 && base.substr(0, 2) == "T(" && base[2] >= '1' && base[2] <= '4' && base[3] == ')') {
            const auto [back, fore] = reading_colours(base[2] - '0');
            return (attr == "BackColor" ? back : fore).text();
        }
        return std::nullopt;
    }
    if (attr == "enabled") {
        if (const FieldInfo* f = find_field(base); f && f->kind == FieldKind::Scale)
            return std::get<Scale*>(f->ref(const_cast<ControllerState&>(*this)))->enabled ? "1" : "0";
    }
    if (const Control* c = find_control(base)) {
        if (attr == "enabled") return c->enabled ? "1" : "0";
        if (attr == "visible") return c->visible ? "1" : "0";
        if (attr == "Left") return std::to_string(c->left);
        if (attr == "Top") return std::to_string(c->top);
    }
    return std::nullopt;
}

} // namespace tarnovit
