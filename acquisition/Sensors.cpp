#include "acquisition/Sensors.h"

#include "acquisition/LogReader.h"
#include "acquisition/Plausibility.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "regulation/Pressure.h"
#include "settings/Settings.h"

namespace tarnovit::acquisition {
namespace {

const Items5& menu_of(const ControllerState& s, int r) {
    switch (r) {
    case 1: return s.da;
    case 2: return s.na;
    case 3: return s.kub;
    default: return s.kul;
    }
}

bool any_checked(const Items5& items) {
    for (int i = 1; i <= 5; ++i)
        if (items[i]) return true;
    return false;
}

} // namespace

bool row_active(const ControllerState& s, int r) {
    // Asked many times a tick: the names of the usual rows are not built each time.
    static const std::string_view names[] = {"T(0)", "T(1)", "T(2)", "T(3)", "T(4)", "T(5)"};
    const Control* t = r >= 0 && r <= 5 ? s.find_control(names[r]) : s.find_control("T(" + std::to_string(r) + ")");
    return t && t->enabled;
}

std::string row_name(int r) {
    static const char* const names[] = {"", "дефлегматор", "насадка", "бак", "холодильник"};
    return r >= 1 && r <= 4 ? names[r] : "датчик " + std::to_string(r);
}

double reading(const ControllerState& s, int r) {
    return s.readings.comma ? numbers::parse_prefix_comma_too(s.T[r]) : numbers::parse_prefix(s.T[r]);
}

bool above(const ControllerState& s, int r, const Scale& threshold) {
    return reading(s, r) > threshold.value / 10.0;
}

bool read_error(const ControllerState& s, int r) {
    if (!row_active(s, r)) return false;
    const auto& m = s.readings;
    return !m.has_reading[r] || !m.log_error.empty() || reading(s, r) == 0 || m.failed[r];
}

bool has_value(const ControllerState& s, int r) { return row_active(s, r) && s.readings.has_reading[r]; }

void refresh_rows(ControllerState& s) {
    auto& m = s.readings;
    for (int r = 1; r <= 4; ++r) {
        std::string& why = m.failure[r];
        if (!row_active(s, r)) {
            m.row[r] = ReadingState::Inactive;
            why.clear();
        } else if (!m.has_reading[r]) {
            m.row[r] = ReadingState::None;
            why = m.log_error.empty() ? "нет показания" : "нет показания, лог не читается";
            // Grey from the start, before any tick has coloured it.
            if (r <= 2) {
                s.T_back[r] = kNoReadingBack;
                s.T_fore[r] = kNoReadingFore;
            }
        } else if (read_error(s, r)) {
            m.row[r] = ReadingState::Failed;
            why = !m.log_error.empty() ? "лог не читается" : s.T[r].empty() ? "пустое поле" : s.T[r];
        } else {
            m.row[r] = ReadingState::Ok;
            why.clear();
        }
    }
}

std::string row_failure_line(const ControllerState& s, int r) {
    const auto& m = s.readings;
    switch (m.row[r]) {
    case ReadingState::None: return "Нет показания: " + row_name(r);
    case ReadingState::Failed:
        if (!m.log_error.empty()) return "Нет показания (лог не читается): " + row_name(r);
        return "Отказ датчика: " + row_name(r) + " " + (s.T[r].empty() ? "(пустое поле)" : s.T[r]);
    default: return {};
    }
}

bool any_read_error(const ControllerState& s) {
    for (int r = 1; r <= 4; ++r)
        if (read_error(s, r)) return true;
    return false;
}

void set_row_enabled(ControllerState& s, int r, bool enabled) {
    auto set = [&](const char* name) { s.control(name).enabled = enabled; };
    switch (r) {
    case 1: set("L(1)"); set("T(1)"); set("T2(1)"); s.V[1].enabled = enabled; break;
    case 2: set("L(2)"); set("T(2)"); set("T2(2)"); s.V[2].enabled = enabled; break;
    case 3: set("L(3)"); set("T(3)"); set("T2(3)"); s.V[3].enabled = enabled; break;
    case 4:
        set("L(5)"); set("T(4)"); set("T2(4)"); s.V[4].enabled = enabled;
        set("L(0)"); set("T2(5)"); s.V[5].enabled = enabled; set("L(4)");
        break;
    default: break;
    }
}

void apply_control_rows(ControllerState& s) {
    set_row_enabled(s, 1, !s.opstop[2]);
    set_row_enabled(s, 2, !s.opstop[1]);
}

void apply_row_rules(ControllerState& s) {
    apply_control_rows(s);
    set_row_enabled(s, 3, any_checked(s.kub));
    set_row_enabled(s, 4, any_checked(s.kul));
}

void drop_rows_without_sensor(ControllerState& s) {
    if (!any_checked(s.kub)) set_row_enabled(s, 3, false);
    if (!any_checked(s.kul)) set_row_enabled(s, 4, false);
}

void distribute(Controller& c, std::string_view line) {
    ControllerState& s = c.state();
    for (int r = 1; r <= 4; ++r) {
        if (!row_active(s, r)) {
            s.T[r] = s.T2[r];
            continue;
        }
        // The lowest checked item of 1..4 names the column; none of them checked means column 5.
        int k = 5;
        const Items5& m = menu_of(s, r);
        for (int i = 4; i >= 1; --i)
            if (m[i]) k = i;
        s.T[r] = sensor_column(line, k);
        // An empty field is no value: a row that never had one still has no reading.
        if (!s.T[r].empty()) s.readings.has_reading[r] = true;
    }
}

namespace {

// Shown as a read error shows: a failed reading is never red, as a reading of 0 is not. Rows 1
// and 2 against their threshold as the take-off compares it (moved by the air's pressure when
// that correction is on), so that the colour and the news agree with the valve.
bool shown_above(const ControllerState& s, int r) {
    Scale compared = s.V[r];
    compared.value = static_cast<int>(regulation::threshold_tenths(s, r));
    return !s.readings.failed[r] && above(s, r, compared);
}

// A row with no reading or a failed one has its own colours, never the green of "в норме".
bool shown_failed(const ControllerState& s, int r) {
    return s.readings.row[r] == ReadingState::None || s.readings.row[r] == ReadingState::Failed;
}

} // namespace

void check_readings(Controller& c) {
    ControllerState& s = c.state();
    const PlausibilityConfig& cfg = c.services().readings;
    s.readings.comma = cfg.enabled && cfg.comma_decimal;
    Rows rows;
    for (int r = 1; r <= 4; ++r) rows[r] = {row_active(s, r), s.T[r], reading(s, r)};
    const Findings found = c.reading_checks.check(cfg, rows, c.services().clock->now_ms());
    const auto fmt = [&](double v) { return c.fmt(v); };
    for (int r = 1; r <= 4; ++r) {
        const RowFinding& f = found[r];
        const std::string name = row_name(r);
        if (f.out_of_range) {
            const std::string text = "Недостоверное показание: " + name + " " + s.T[r] + " (допустимо от " +
                                     fmt(cfg.min) + " до " + fmt(cfg.max) + ")";
            c.tell_at_tick_end(text);
            if (!s.readings.failed[r]) c.note("reading_range", text);
        }
        s.readings.failed[r] = f.out_of_range;
        if (f.jump)
            c.note("reading_jump", name + ": скачок " + fmt(f.jump_from) + " -> " + fmt(rows[r].value) +
                                          " за один такт (больше " + fmt(cfg.jump) + ")");
        if (f.stuck) {
            const std::string text = "Показание не меняется " + fmt(cfg.stuck_minutes) + " мин: " + name + " " + s.T[r];
            c.tell_at_tick_end(text);
            c.note("reading_stuck", text);
            if (cfg.stuck_stops && s.readings.stuck_stop == 0) s.readings.stuck_stop = r;
        }
    }
}

void colour_readings(Controller& c) {
    ControllerState& s = c.state();
    refresh_rows(s);
    for (int r = 1; r <= 2; ++r) {
        if (s.readings.row[r] == ReadingState::None) {
            s.T_back[r] = kNoReadingBack;
            s.T_fore[r] = kNoReadingFore;
            continue;
        }
        if (s.readings.row[r] == ReadingState::Failed) {
            s.T_back[r] = kFailedBack;
            s.T_fore[r] = kFailedFore;
            continue;
        }
        bool hot = shown_above(s, r);
        s.T_back[r] = hot ? rgb(255, 200, 200) : rgb(200, 255, 200);
        s.T_fore[r] = hot ? rgb(100, 0, 0) : rgb(0, 100, 0);
    }
}

std::string column_status_message(const Controller& c) {
    const ControllerState& s = c.state();
    std::string m = "Дефлегматор ";
    m += shown_above(s, 1) ? "зашкалил" : "в норме";
    m += "\r\nНасадка ";
    m += shown_above(s, 2) ? "зашкалила" : "в норме";
    m += "\r\n";
    // The words stay; a row without a good reading is named on a line of its own.
    for (int r = 1; r <= 2; ++r)
        if (shown_failed(s, r)) m += row_failure_line(s, r) + "\r\n";
    return m;
}

void sensor_menu_click(Controller& c, std::string_view menu, int k) {
    ControllerState& s = c.state();
    if (menu == "da" || menu == "na") {
        Items5& items = menu == "da" ? s.da : s.na;
        for (int i = 1; i <= 5; ++i) items[i] = (i == k);
        settings::settings_save(c);
        return;
    }
    Items5& items = menu == "kub" ? s.kub : s.kul;
    if (items[k]) {
        items[k] = false;
    } else {
        for (int i = 1; i <= 5; ++i) items[i] = (i == k);
    }
    settings::settings_save(c);
    settings::settings_load(c);
}

bool load_guard_held(const Controller& c) {
    try {
        return c.to_double(c.state().V1_Tag, "V(1).Tag") == 0;
    } catch (...) {
        return false;  // empty before the first load: no load is applying a file
    }
}

void threshold_change(Controller& c, int i) {
    if (load_guard_held(c)) return;
    ControllerState& s = c.state();
    s.T2[i] = c.fmt(s.V[i].value / 10.0);
    settings::settings_save(c);
}

void hot_change(Controller& c) {
    ControllerState& s = c.state();
    s.hot1 = c.fmt(s.hot.value / 10.0);
}

} // namespace tarnovit::acquisition
