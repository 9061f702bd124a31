#include "regulation/Pressure.h"

#include "acquisition/LogReader.h"
#include "core/Controller.h"
#include "core/Numbers.h"
#include "settings/TarnovitConf.h"

#include <cmath>

namespace tarnovit::regulation {
namespace {

std::string point(double v) { return numbers::format(v, '.'); }

// The field as the logger writes it: a decimal number with a point, the whole field.
bool parse_hpa(const std::string& text, double& value) {
    if (text.empty()) return false;
    try {
        value = numbers::locale_to_double(text, '.');
    } catch (...) {
        return false;
    }
    return std::isfinite(value);
}

} // namespace

PressureConfig pressure_config(const settings::TarnovitConf& conf, std::vector<std::string>& errors) {
    const PressureConfig d;
    PressureConfig c;
    c.enabled = conf.get_bool("pressure.enabled", d.enabled, errors);
    const long long position = conf.get_int("pressure.position", static_cast<long long>(d.position), errors);
    const long long width = conf.get_int("pressure.width", static_cast<long long>(d.width), errors);
    c.reference = conf.get_double("pressure.reference", d.reference, errors);
    c.coefficient = conf.get_double("pressure.coefficient", d.coefficient, errors);
    c.min = conf.get_double("pressure.min", d.min, errors);
    c.max = conf.get_double("pressure.max", d.max, errors);
    // The five columns end at position 58: the pressure field starts after them.
    if (position < 59 || position > 4096 || width < 1 || width > 64) {
        errors.push_back("tarnovit.conf: pressure.position = " + std::to_string(position) + ", pressure.width = " +
                         std::to_string(width) + ": поле давления - после столбцов (с позиции 59), ширина от 1 до 64");
    } else {
        c.position = static_cast<std::size_t>(position);
        c.width = static_cast<std::size_t>(width);
    }
    if (!(c.min < c.max) || !(c.reference > 0) || std::fabs(c.coefficient) > 1) {
        errors.push_back("tarnovit.conf: pressure.min, max, reference или coefficient вне смысла: действуют " +
                         point(d.min) + ".." + point(d.max) + " гПа, " + point(d.reference) + " гПа, " +
                         point(d.coefficient) + " °C/гПа");
        c.min = d.min;
        c.max = d.max;
        c.reference = d.reference;
        c.coefficient = d.coefficient;
    }
    if (const auto rows = conf.get("pressure.thresholds")) {
        std::array<bool, 3> follows{};
        bool ok = true;
        std::string_view rest = *rows;
        while (ok && !rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            if (item == "1" || item == "дефлегматор") follows[1] = true;
            else if (item == "2" || item == "насадка") follows[2] = true;
            else if (!item.empty()) ok = false;
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
        if (ok) c.follows = follows;
        else errors.push_back("tarnovit.conf: pressure.thresholds = " + *rows +
                              ": ожидается список из 1 (дефлегматор) и 2 (насадка)");
    }
    for (const auto& [key, value] : conf.values()) {
        if (key.rfind("pressure.", 0) != 0) continue;
        static const char* const known[] = {"enabled", "position", "width", "reference", "coefficient",
                                            "min", "max", "thresholds"};
        bool found = false;
        for (const char* k : known) found = found || key.substr(9) == k;
        if (!found) errors.push_back("tarnovit.conf: неизвестный ключ " + key);
    }
    return c;
}

void read_pressure(Controller& c, std::string_view line) {
    ControllerState& s = c.state();
    const PressureConfig& cfg = c.services().pressure;
    auto& p = s.pressure;
    p.on = cfg.enabled;
    p.reference = cfg.reference;
    if (!cfg.enabled) {
        p.valid = false;
        p.shift = {};
        return;
    }
    const std::string text = acquisition::log_field(line, cfg.position, cfg.width);
    double hpa = 0;
    const bool read = parse_hpa(text, hpa);
    if (!read || hpa < cfg.min || hpa > cfg.max) {
        p.valid = false;
        p.shift = {};
        if (!p.fallback_told) {
            const std::string why = "Давление " + (read ? point(hpa) + " гПа вне " + point(cfg.min) + ".." +
                                                               point(cfg.max) + " гПа"
                                                         : std::string(text.empty() ? "не записано" : "\"" + text + "\" не число")) +
                                    ": пороги без поправки на давление";
            c.tell_at_tick_end(why);
            c.note("pressure", why);
            p.fallback_told = true;
        }
        return;
    }
    if (p.fallback_told) c.note("pressure", "Давление " + point(hpa) + " гПа: пороги с поправкой на давление");
    p.fallback_told = false;
    p.valid = true;
    p.hpa = hpa;
    for (int i = 1; i <= 2; ++i) p.shift[i] = cfg.follows[i] ? cfg.coefficient * (hpa - cfg.reference) : 0.0;
}

double threshold_tenths(const ControllerState& s, int i) {
    const double stored = s.V[i].value;
    // Only the dephlegmator's and the packing's follow the pressure (shift has rows 1 and 2).
    if (i < 1 || i >= static_cast<int>(s.pressure.shift.size()) || !s.pressure.on || !s.pressure.valid)
        return stored;
    // In whole tenths, as the scale sets a threshold and the log gives a reading: a threshold
    // between two tenths would sit on one side of every reading and bias the comparison.
    return stored + numbers::round_half_even(10.0 * s.pressure.shift[i]);
}

std::string correction_text(const Controller& c, int i) {
    const ControllerState& s = c.state();
    if (!s.pressure.on || !s.pressure.valid || threshold_tenths(s, i) == s.V[i].value) return {};
    return " (" + c.fmt(s.V[i].value / 10.0) + " при " + c.fmt(std::round(s.pressure.reference)) + " гПа, сейчас " +
           c.fmt(std::round(s.pressure.hpa)) + " гПа)";
}

} // namespace tarnovit::regulation
