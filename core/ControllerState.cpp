/*
 * Gives the state record its starting values and makes its fields readable by name. One registry,
 * built on first use, describes each field by name, kind, settings file line and unit, with an
 * accessor that finds the field inside whichever ControllerState it is given. The name index and
 * the table of settings lines hold pointers into that registry, so it must stay unchanged once
 * built. text_of asks the registry first, then the controller's findings, and last splits a dotted
 * name into an object and its attribute.
 */
#include "core/ControllerState.h"
#include "core/Timer.h"

#include <stdexcept>

namespace tarnovit {

// The words are also what text_of returns for "reading(r)", so changing one changes what readers
// of that name see.
const char* reading_state_word(ReadingState r) {
    switch (r) {
    case ReadingState::Inactive: return "inactive";
    case ReadingState::None: return "none";
    case ReadingState::Ok: return "ok";
    case ReadingState::Failed: return "failed";
    }
    // Reached only by a value outside the four enumerators; it then reads as no reading.
    return "none";
}

namespace {

// Builds the indexed names used as keys in both the control map and the registry: idx("T2", 3)
// gives "T2(3)". The spelling must match exactly, with no space, or lookups miss.
std::string idx(const char* base, int i) { return std::string(base) + "(" + std::to_string(i) + ")"; }

// One row of the start table. The table is indexed by timer number, so its row 0 is only padding,
// and Timer2 is the one timer that starts enabled, with an interval of 400 ms.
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

// Sets what must not be left at the members' own defaults, and registers every control name that
// control() will later accept.
ControllerState::ControllerState() {
    // Thresholds are in tenths of a degree, so 770 for V[2] means 77.0 °C. Index 0 is a filler
    // that keeps the numbering from 1; each scale also gets its limits, 1000 and 200.
    const int v_defaults[6] = {0, 880, 770, 880, 880, 880};
    for (int i = 1; i <= 5; ++i) V[i] = Scale{v_defaults[i], 1000, 200};
    for (int i = 1; i <= 9; ++i) {
        timer[i].enabled = kTimerStart[i].enabled;
        timer[i].interval = kTimerStart[i].interval;
    }
    // The tag counts whole minutes still to wait and is read as text through "Timer3.Tag", so it
    // starts as a number and not as an empty string.
    timer[Timer::CoolingDelay].tag = "0";
    // Only rows 1 and 2 have stored colours, with index 0 as filler; reading_colours works out
    // rows 3 and 4 from the state of their readings.
    T_back = {Colour{}, rgb(255, 255, 255), rgb(255, 255, 255)};
    T_fore = {Colour{}, rgb(0, 0, 0), rgb(0, 0, 0)};

    // Rows of the temperature panel and the other controls that can be disabled.
    for (int i = 0; i <= 5; ++i) ctl[idx("L", i)];
    // Subscripting alone inserts a Control with its default values. The statement looks idle, but
    // without it control() would throw for these names.
    for (int i = 1; i <= 4; ++i) ctl[idx("T", i)];
    for (int i = 1; i <= 5; ++i) ctl[idx("T2", i)];
    // These are inserted and disabled in one step; their other attributes keep the defaults.
    for (const char* name : {"otbor_up_button", "otbor_down_button", "Dopusk2", "dopusk1", "manual_otb_2",
                             "manual_otb_Ch", "manual_otb_1", "manual_temp_CH"})
        ctl[name].enabled = false;
    // Inserted with defaults, like the panel rows above. A new control that code reaches through
    // control() needs its name added here or in a neighbouring list.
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

// For names the program itself supplies: a missing one is a programming error and throws
// logic_error, and no entry is created. Use find_control where the name may be unknown.
Control& ControllerState::control(std::string_view name) {
    auto it = ctl.find(name);
    if (it == ctl.end()) throw std::logic_error("unknown control " + std::string(name));
    return it->second;
}

// The lookup for names that may not exist: returns null for an unknown one, which text_of relies
// on when it tries a name as a control.
const Control* ControllerState::find_control(std::string_view name) const {
    auto it = ctl.find(name);
    return it == ctl.end() ? nullptr : &it->second;
}

// ---- Registry ------------------------------------------------------------------------------

namespace {

std::vector<FieldInfo> build_registry() {
    std::vector<FieldInfo> r;
    using Ref = std::function<FieldRef(ControllerState&)>;
    // The helpers below all end here. They capture the local vector by reference and so work only
    // during the build, while the accessors they store capture by value because they outlive this
    // function.
    auto add = [&](std::string name, FieldKind kind, int line, Ref ref, std::string meaning, std::string unit) {
        r.push_back({std::move(name), kind, line, std::move(ref), std::move(meaning), std::move(unit)});
    };
    auto text = [&](std::string name, int line, std::string ControllerState::*m, std::string meaning,
                    std::string unit = {}) {
        add(std::move(name), FieldKind::Text, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); },
            std::move(meaning), std::move(unit));
    };
    auto scale = [&](std::string name, int line, Scale ControllerState::*m, std::string meaning, std::string unit) {
        add(std::move(name), FieldKind::Scale, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); },
            std::move(meaning), std::move(unit));
    };
    auto check = [&](std::string name, int line, int ControllerState::*m, std::string meaning) {
        add(std::move(name), FieldKind::CheckBox, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); },
            std::move(meaning), "0/1");
    };
    auto mark = [&](std::string name, int line, bool ControllerState::*m, std::string meaning) {
        add(std::move(name), FieldKind::CheckMark, line, [m](ControllerState& s) -> FieldRef { return &(s.*m); },
            std::move(meaning), "отметка");
    };
    // A sensor menu: item i selects column i of the log line.
    auto marks5 = [&](const char* base, int first_line, Items5 ControllerState::*m, const std::string& meaning) {
        for (int i = 1; i <= 5; ++i)
            add(idx(base, i), FieldKind::CheckMark, first_line ? first_line + i - 1 : 0,
                [m, i](ControllerState& s) -> FieldRef { return &(s.*m)[i]; },
                meaning + ": столбец " + std::to_string(i), "отметка");
    };
    // Indexed by role number, in step with kRoleMenus: reordering one without the other would
    // attach the wrong description to a menu.
    const char* const kRoleMeanings[kRoleCount] = {"открыть клапан", "закрыть клапан", "стоп системы",
                                                   "подъёмник вверх", "подъёмник вниз", "охлаждение змеевика",
                                                   "рабочий сигнал"};
    // Index 0 is empty so that the text for V(i) sits at i; the two arrays below follow the same
    // numbering.
    const char* const kThresholds[6] = {"", "дефлегматор", "насадка", "бак, конец отбора и стоп",
                                        "спирт на выходе, стоп", "спирт на выходе, охлаждение змеевика"};
    const char* const kRows[5] = {"", "дефлегматор", "насадка", "бак", "спирт на выходе"};
    const char* const kControlBy[4] = {"", "по дефлегматору", "по насадке", "по двум"};

    // Settings file order first, so that the registry reads like the file.
    text("LogPath(1)", 2, &ControllerState::LogPath1, "путь и имя лога логгера");
    text("Path", 3, &ControllerState::Path, "программа логгера, которую запускает сторож");
    for (int i = 1; i <= 3; ++i)
        add(idx("opstop", i), FieldKind::CheckMark, 3 + i, [i](ControllerState& s) -> FieldRef { return &s.opstop[i]; },
            std::string("управлять: ") + kControlBy[i], "отметка");
    for (int role = 0; role < kRoleCount; ++role)
        for (int i = 1; i <= 8; ++i)
            add(idx(kRoleMenus[role], i), FieldKind::CheckMark, 7 + role * 8 + i - 1,
                [role, i](ControllerState& s) -> FieldRef { return &s.roles[role][i]; },
                std::string(kRoleMeanings[role]) + ": ножка " + std::to_string(i + 1), "отметка");
    for (int i = 1; i <= 5; ++i)
        add(idx("T2", i), FieldKind::Text, 62 + i, [i](ControllerState& s) -> FieldRef { return &s.T2[i]; },
            "текст порога " + idx("V", i), "°C");
    for (int i = 1; i <= 5; ++i)
        add(idx("V", i), FieldKind::Scale, 67 + i, [i](ControllerState& s) -> FieldRef { return &s.V[i]; },
            std::string("порог: ") + kThresholds[i], "0,1 °C, 200..1000");
    text("Inter", 73, &ControllerState::Inter, "текст периода управления Interval", "с");
    scale("Interval", 74, &ControllerState::Interval, "период управления (такт)", "с, 1..60");
    // Each sensor menu takes five lines, hence the steps of 5 in the first lines: 75, 80, 85, 90,
    // with the next field on 95.
    marks5("da", 75, &ControllerState::da, "датчик дефлегматора");
    marks5("na", 80, &ControllerState::na, "датчик насадки");
    marks5("kub", 85, &ControllerState::kub, "датчик бака");
    marks5("kul", 90, &ControllerState::kul, "датчик спирта на выходе");
    text("time3_def", 95, &ControllerState::time3_def, "начальная пауза охлаждения time3 (паровой отбор)", "мс");
    text("peregrev_def", 96, &ControllerState::peregrev_def,
         "тактов до остановки при перегреве (паровой отбор на максимуме охлаждения): начало счёта peregrev", "тактов");
    text("voda_vkl_def", 97, &ControllerState::voda_vkl_def, "длина импульса охлаждения (паровой отбор)", "мс");
    text("step_up", 98, &ControllerState::step_up, "шаг увеличения паузы охлаждения (пар) или доли отбора (ШИМ)",
         "мс или 0,001 %");
    text("step_d", 99, &ControllerState::step_d, "шаг уменьшения паузы охлаждения (пар) или доли отбора (ШИМ)",
         "мс или 0,001 %");
    scale("hot", 100, &ControllerState::hot, "аварийная температура любого датчика: стоп сразу",
          "0,1 °C, 200..1000");
    check("Ch_log", 101, &ControllerState::Ch_log, "при сбое логгера: 0 — ничего, 1 — перезапуск, затем стоп");
    text("lift_up_def", 102, &ControllerState::lift_up_def, "ход подъёмника вверх", "см");
    text("lift_down_def", 103, &ControllerState::lift_down_def, "ход подъёмника вниз", "см");
    text("lift_speed", 104, &ControllerState::lift_speed, "время хода подъёмника на 1 см", "мс");
    text("net_vodi_def", 105, &ControllerState::net_vodi_def,
         "тактов до остановки при перегреве холодильника («нет воды»): начало счёта net_vodi", "тактов");
    text("wait_def", 106, &ControllerState::wait_def,
         "тактов ожидания перед движением подъёмника, сменой паузы или доли: начало счёта wait", "тактов");
    check("wait_ch", 107, &ControllerState::wait_ch, "ожидание wait включено");
    check("Ch_pulse", 108, &ControllerState::Ch_pulse, "рабочий сигнал: 1 — пульсирующий, 0 — постоянный");
    scale("dopusk", 109, &ControllerState::dopusk, "допуск над порогом, при котором ШИМ приостанавливает отбор",
          "0,1 °C, 0..1000");
    text("time_error_def", 110, &ControllerState::time_error_def, "сколько плохих тактов подряд ещё терпимо",
         "тактов");

    // Not persisted.
    text("pulse_time", 0, &ControllerState::pulse_time, "длина импульса рабочего сигнала", "мс");
    scale("manual_otb", 0, &ControllerState::manual_otb, "ручная доля отбора (ШИМ)", "%, 0..100");
    check("manual_otb_Ch", 0, &ControllerState::manual_otb_Ch, "ручная доля отбора включена");
    check("manual_temp_CH", 0, &ControllerState::manual_temp_CH,
          "ручная доля реагирует на температуру («Реаг.на темп.»)");
    mark("liquid", 0, &ControllerState::liquid, "режим: жидкостный отбор с подъёмником");
    mark("par", 0, &ControllerState::par, "режим: паровой отбор с импульсами охлаждения");
    mark("SHIM", 0, &ControllerState::SHIM, "режим: широтно-импульсный отбор");
    mark("Start", 0, &ControllerState::Start, "клапан: открыт вручную");
    mark("stp", 0, &ControllerState::stp, "клапан: закрыт вручную");
    mark("Auto", 0, &ControllerState::Auto, "клапан: автоматическое управление");
    text("time3", 0, &ControllerState::time3, "пауза до следующего импульса охлаждения (паровой отбор)", "мс");
    text("time3_S", 0, &ControllerState::time3_S,
         "показ: пауза охлаждения после импульса или доля отбора после фазы ШИМ", "с или %");
    text("peregrev", 0, &ControllerState::peregrev,
         "счёт перегрева (паровой отбор на максимуме охлаждения); 0 — стоп", "тактов");
    text("voda_vkl", 0, &ControllerState::voda_vkl, "длина импульса охлаждения, взятая из voda_vkl_def", "мс");
    text("stab_temp", 0, &ControllerState::stab_temp,
         "оценок подряд без выхода температуры за порог; на 10-й отбор увеличивается", "тактов");
    text("Klapan_status", 0, &ControllerState::Klapan_status, "клапан после последней операции: 1 — открыт, 0 — закрыт",
         "0/1");
    text("time_log1", 0, &ControllerState::time_log1, "время строки лога прошлого такта");
    text("time_log2", 0, &ControllerState::time_log2, "время строки лога этого такта");
    text("time_error", 0, &ControllerState::time_error, "плохих тактов подряд (сторож логгера)", "тактов");
    text("net_vodi", 0, &ControllerState::net_vodi, "счёт «нет воды»: перегрев холодильника; 0 — стоп", "тактов");
    text("wait", 0, &ControllerState::wait, "счёт ожидания перед движением подъёмника, сменой паузы или доли",
         "тактов");
    text("otb", 0, &ControllerState::otb, "доля отбора (ШИМ), 0..100000", "0,001 %");
    for (int i = 1; i <= 4; ++i)
        add(idx("T", i), FieldKind::Text, 0, [i](ControllerState& s) -> FieldRef { return &s.T[i]; },
            std::string("показание: ") + kRows[i], "°C");
    for (int i = 0; i <= 5; ++i)
        add(idx("L", i), FieldKind::Text, 0, [i](ControllerState& s) -> FieldRef { return &s.L[i]; },
            "подпись строки панели температур", "");
    // Counted from 0, unlike the role menus: pin(0) is pin 2 and pin(7) is pin 9.
    for (int i = 0; i <= 7; ++i)
        add(idx("pin", i), FieldKind::Text, 0, [i](ControllerState& s) -> FieldRef { return &s.pin[i]; },
            "выход порта: ножка " + std::to_string(i + 2), "0/1");
    text("hot1", 0, &ControllerState::hot1, "показ аварийной температуры hot", "°C");
    text("dopusk1", 0, &ControllerState::dopusk1, "показ допуска dopusk", "°C");
    text("manual_otb_1", 0, &ControllerState::manual_otb_1, "показ ручной доли manual_otb", "%");
    // Names with a dot are registered whole, so text_of finds them in the registry before it ever
    // splits at the dot.
    text("Form1.Tag", 0, &ControllerState::Form1_Tag, "запись в порт: 1 — пишет первый драйвер, 2 — первый отказал, 3 — отказали оба");
    text("News.Tag", 0, &ControllerState::News_Tag, "причина текущей остановки");
    text("Ch_log.Tag", 0, &ControllerState::Ch_log_Tag, "логгер уже перезапущен в этой серии плохих тактов", "0/1");
    text("V(1).Tag", 0, &ControllerState::V1_Tag, "загрузка настроек: 0 — идёт, 1 — закончена", "0/1");
    // Calls add directly because the tag lies inside an element of the timer array, which the
    // pointer-to-member helpers cannot reach.
    add("Timer3.Tag", FieldKind::Text, 0,
        [](ControllerState& s) -> FieldRef { return &s.timer[Timer::CoolingDelay].tag; },
        "сколько целых минут ещё ждать паузы охлаждения", "мин");
    text("Caption", 0, &ControllerState::Caption, "заголовок окна");
    text("News", 0, &ControllerState::News, "текст «Новостей»");
    return r;
}

} // namespace

// Built once, at the first call, and const from then on. That keeps the FieldInfo pointers handed
// out by find_field and settings_lines valid for the rest of the run.
const std::vector<FieldInfo>& field_registry() {
    static const std::vector<FieldInfo> registry = build_registry();
    return registry;
}

// Returns null for an unknown name. The transparent comparator lets a string_view be looked up
// without building a string, and emplace keeps the first entry if a name were registered twice.
const FieldInfo* find_field(std::string_view name) {
    static const std::map<std::string, const FieldInfo*, std::less<>> by_name = [] {
        std::map<std::string, const FieldInfo*, std::less<>> m;
        for (const FieldInfo& f : field_registry()) m.emplace(f.name, &f);
        return m;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

// Indexed by line number, so lines[74] is the field Interval. Slots 0 and 1 stay null because no
// field claims them, and callers must check for that.
const std::array<const FieldInfo*, 111>& settings_lines() {
    static const std::array<const FieldInfo*, 111> lines = [] {
        std::array<const FieldInfo*, 111> a{};
        for (const FieldInfo& f : field_registry())
            if (f.file_line > 0) a.at(f.file_line) = &f;
        return a;
    }();
    return lines;
}

// A scale gives its raw value, "770" and not "77.0", and marks give "1" or "0". The cast is needed
// because accessors take a mutable state; the visitor only reads through the pointer, so the state
// stays unchanged.
std::string field_text(const ControllerState& s, const FieldInfo& f) {
    FieldRef ref = f.ref(const_cast<ControllerState&>(s));
    // One overload for each type a FieldRef can point to; a new type in the variant will not
    // compile here until it has its own.
    struct {
        std::string operator()(std::string* p) const { return *p; }
        std::string operator()(Scale* p) const { return std::to_string(p->value); }
        std::string operator()(bool* p) const { return *p ? "1" : "0"; }
        std::string operator()(int* p) const { return std::to_string(*p); }
    } visit;
    return std::visit(visit, ref);
}

// Expects r in 1..4 and does not check it; text_of tests the digit before calling. Rows 3 and 4
// show special colours only for a missing or failed reading, and plain black on white when the
// reading is ok or inactive.
std::pair<Colour, Colour> ControllerState::reading_colours(int r) const {
    if (r <= 2) return {T_back[r], T_fore[r]};
    if (readings.row[r] == ReadingState::None) return {kNoReadingBack, kNoReadingFore};
    if (readings.row[r] == ReadingState::Failed) return {kFailedBack, kFailedFore};
    return {rgb(255, 255, 255), rgb(0, 0, 0)};
}

// Returns nullopt for a name nobody knows, while a known but empty text comes back as an empty
// string. The order matters: a registered field wins over anything the later steps could make of
// the same name.
std::optional<std::string> ControllerState::text_of(std::string_view name) const {
    if (const FieldInfo* f = find_field(name)) return field_text(*this, *f);
    // What the controller found out, not fields: reading(r) and reading_failure(r) for rows 1..4,
    // log_error, watchdog.line / .refused / .cause, settings_report.text / .kept_as / .lines.
    if (name.size() == 10 && name.substr(0, 8) == "reading(" && name[8] >= '1' && name[8] <= '4' && name[9] == ')')
        return reading_state_word(readings.row[name[8] - '0']);
    // The prefix has 16 characters, so the digit is at index 16 and the bracket at 17. Testing the
    // size first keeps those accesses inside the name, and the digit test keeps the row in 1..4.
    if (name.size() == 18 && name.substr(0, 16) == "reading_failure(" && name[16] >= '1' && name[16] <= '4' &&
        name[17] == ')')
        return readings.failure[name[16] - '0'];
    if (name == "log_error") return readings.log_error;
    if (name == "watchdog.line") return watchdog.line;
    if (name == "watchdog.refused") return watchdog.refused;
    if (name == "watchdog.cause") return watchdog.cause;
    if (name == "settings_report.text") return settings_report.text;
    if (name == "settings_report.kept_as") return settings_report.kept_as;
    // Joins the line numbers with single spaces: 12 and 40 give "12 40", and no bad lines give an
    // empty string.
    if (name == "settings_report.lines") {
        std::string out;
        for (int n : settings_report.bad_lines) out += (out.empty() ? "" : " ") + std::to_string(n);
        return out;
    }

    // Splits at the last dot: "V(1).enabled" becomes "V(1)" and "enabled". A name without a dot
    // has had all its chances by now.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view base = name.substr(0, dot), attr = name.substr(dot + 1);

    // Only one digit from 1 to 9 is accepted, which keeps the index inside the timer array and
    // leaves out its unused element 0.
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
    // A colour question is settled inside this block: a control that has no such colour gives
    // nullopt and does not go on to the control lookup.
    if (attr == "BackColor" || attr == "ForeColor" || attr == "FillColor") {
        if (base == "News" && attr == "BackColor") return News_back.text();
        if (base == "Shape1" && attr == "FillColor") return Shape1_fill.text();
        if (base.size() == 4 && base.substr(0, 2) == "T(" && base[2] >= '1' && base[2] <= '4' && base[3] == ')') {
            const auto [back, fore] = reading_colours(base[2] - '0');
            return (attr == "BackColor" ? back : fore).text();
        }
        return std::nullopt;
    }
    // A scale keeps its enabled flag in the Scale itself and not in the control map, so it is
    // asked first. Names of other kinds, such as "T2(1)", fall through to the controls. The kind
    // test guarantees that std::get finds a Scale pointer.
    if (attr == "enabled") {
        if (const FieldInfo* f = find_field(base); f && f->kind == FieldKind::Scale)
            return std::get<Scale*>(f->ref(const_cast<ControllerState&>(*this)))->enabled ? "1" : "0";
    }
    // Reached by timers, Form1 and colours never, since their blocks have returned. An attribute
    // not listed here falls out to the final nullopt.
    if (const Control* c = find_control(base)) {
        if (attr == "enabled") return c->enabled ? "1" : "0";
        if (attr == "visible") return c->visible ? "1" : "0";
        if (attr == "Left") return std::to_string(c->left);
        if (attr == "Top") return std::to_string(c->top);
    }
    return std::nullopt;
}

} // namespace tarnovit
