/*
 * Translates a controller state or a snapshot into the words, numbers and flags that views show.
 * The state overload fills what the state record alone can give: actuators, rows, thresholds, pins
 * and standing warnings. The snapshot overload starts from that result, adds port delivery,
 * decisions and data age, and marks the row behind a stop, so it needs the rows filled first.
 * Nothing is kept between calls, and a missing reading becomes an empty optional, not a number.
 */
#include "host/StateView.h"

#include "acquisition/Sensors.h"
#include "core/Timer.h"
#include "regulation/Pressure.h"

#include <cmath>

namespace tarnovit::host {
namespace {

// Indexed by reading row; the empty entry at 0 keeps rows 1 to 4 at their own numbers.
constexpr const char* kRowKeys[] = {"", "dephlegmator", "packing", "tank", "condenser"};

// The label of each reading row: the condenser's reading is labelled by L(5).
constexpr int kRowLabels[] = {0, 1, 2, 3, 5};

struct ThresholdRow {
    const char* key;
    int index;  // V(index), 0: hot
    int row;
};
constexpr ThresholdRow kThresholds[] = {
    {"dephlegmator", 1, 1}, {"packing", 2, 2},    {"tank_end", 3, 3},
    {"condenser_stop", 4, 4}, {"cooling_on", 5, 4}, {"emergency", 0, 0},
};

bool bound(const ControllerState& s, OutputRole role) {
    for (int i = 1; i <= 8; ++i)
        if (s.role(role)[i]) return true;
    return false;
}

bool any_pin_high(const ControllerState& s, OutputRole role) {
    // Role items count from 1 but pins from 0, so item 1 is paired with pin[0].
    for (int i = 1; i <= 8; ++i)
        if (s.role(role)[i] && s.pin[i - 1] == "1") return true;
    return false;
}

// The log's sensor column that a reading row takes: the lowest checked item 1..4 of its role
// menu, else 5 (as the tick distributes them).
int sensor_column(const ControllerState& s, int row) {
    // Every row other than 1 to 3 falls through to s.kul, so callers pass 1 to 4 only.
    const Items5& menu = row == 1 ? s.da : row == 2 ? s.na : row == 3 ? s.kub : s.kul;
    for (int k = 1; k <= 4; ++k)
        if (menu[k]) return k;
    return 5;
}

const char* mode_text(const ControllerState& s) {
    if (s.SHIM) return "Широтно-импульсное управление";
    if (s.par) return "Пар";
    if (s.liquid) return "Жидкость";
    return "не выбран";
}

std::string port_text(const Snapshot& snap) {
    if (snap.port_via == 0)
        return "не передано: " + (snap.port_failure.empty() ? std::string("байт не дошёл ни до одного выхода")
                                                             : snap.port_failure);
    if (snap.port_via == 2) return "второй драйвер (первый не работает)";
    return "первый драйвер";
}

} // namespace

// The order matters: an inactive row has its other flags at their defaults, and an unread one was
// never checked for failure. An active row without a finite value also gives "none".
const char* reading_state(const RowView& row) {
    if (!row.active) return "inactive";
    if (row.unread) return "none";
    if (row.failed) return "failed";
    return row.value ? "ok" : "none";
}

// The underscore is part of the prefix, so "stop_tank" matches but a word such as "stopped" does
// not.
bool is_stop_rule(const std::string& rule) { return rule == "stop" || rule.rfind("stop_", 0) == 0; }

// Rules tied to one row, or to no row, are settled by name; for other rules the row is found from
// the start of the reason text.
int stop_row(const Decision& stop) {
    if (stop.rule == "stop_tank") return 3;
    if (stop.rule == "stop_condenser") return 4;
    if (stop.rule == "stop_operator" || stop.rule == "stop_logger" || stop.rule == "stop_overheat") return 0;
    // A stop on one sensor's value names that sensor first: "бак 99.5 > 99".
    for (int r = 1; r <= 4; ++r) {
        const std::string name = acquisition::row_name(r);
        // The blank after the name is compared too, so a name that merely begins a longer word
        // does not match.
        if (stop.reason.compare(0, name.size() + 1, name + " ") == 0) return r;
    }
    return 0;
}

std::vector<std::string> unwired_protections(const ControllerState& s) {
    std::vector<std::string> lines;
    if (!acquisition::row_active(s, 3)) lines.emplace_back("Нет датчика бака: остановки по баку нет");
    if (!acquisition::row_active(s, 4))
        lines.emplace_back("Нет датчика холодильника: остановки по воде нет");
    // Either valve output is enough; the warning appears only when both are unbound.
    if (!bound(s, OutputRole::ValveOpen) && !bound(s, OutputRole::ValveClose))
        lines.emplace_back("Нет выхода клапана: отбор не управляется");
    if (!bound(s, OutputRole::SystemStop))
        lines.emplace_back("Нет выхода линии остановки: нагрев не отключается");
    return lines;
}

StateView state_view(const ControllerState& s) {
    StateView v;
    v.running = s.timer[Timer::Tick].enabled;
    v.system = v.running ? "running" : "stopped";
    v.mode = s.liquid ? "liquid" : s.par ? "vapour" : s.SHIM ? "pwm" : "none";
    v.mode_text = mode_text(s);
    v.valve_control = s.Auto ? "auto" : s.Start ? "manual_open" : s.stp ? "manual_closed" : "none";
    // Any status text other than "1" or "0" is reported as unknown, not as closed.
    v.valve = s.Klapan_status == "1" ? "open" : s.Klapan_status == "0" ? "closed" : "unknown";
    v.lift = s.timer[Timer::LiftUp].enabled ? "up" : s.timer[Timer::LiftDown].enabled ? "down" : "stopped";
    v.cooling = any_pin_high(s, OutputRole::CoilCooling);
    v.cooling_bound = bound(s, OutputRole::CoilCooling);

    for (int r = 1; r <= 4; ++r) {
        RowView& row = v.rows[r];
        row.key = kRowKeys[r];
        row.name = s.L[kRowLabels[r]];
        row.active = acquisition::row_active(s, r);
        row.sensor = sensor_column(s, r);
        row.text = s.T[r];
        // An inactive row still carries its key, label, column and display text, but no value or
        // failure.
        if (!row.active) continue;
        // Copied before the unread check, so a row that has never had a value can still say why.
        row.failure = s.readings.failure[r];
        // A row that has never taken a value from the log has none to show.
        row.unread = !s.readings.has_reading[r];
        if (row.unread) continue;
        // Exactly 0, an empty field, out of range, or the log unreadable now.
        row.failed = acquisition::read_error(s, r);
        const double value = acquisition::reading(s, r);
        // A refused or non-finite reading leaves value empty, so views never show it as a
        // temperature.
        if (!row.failed && std::isfinite(value)) row.value = value;
    }
    // Stored thresholds are in tenths of a degree: 995 becomes 99.5. The view has six slots, so
    // kThresholds must not outgrow them.
    for (std::size_t i = 0; i < std::size(kThresholds); ++i) {
        const ThresholdRow& t = kThresholds[i];
        ThresholdView& th = v.thresholds[i];
        th.key = t.key;
        th.row = t.row;
        // As compared: the dephlegmator's and the packing's moved by the pressure correction.
        th.degrees = (t.index == 0        ? s.hot.value
                      : t.index <= 2      ? regulation::threshold_tenths(s, t.index)
                                          : s.V[t.index].value) / 10.0;
        th.text = t.index == 0 ? s.hot1 : s.T2[t.index];
    }
    // Runs from pin[7] down, so with only pin[0] high the text is "00000001".
    for (int i = 7; i >= 0; --i) v.port_pins += s.pin[i] == "1" ? '1' : '0';
    v.unwired = unwired_protections(s);
    v.watchdog = s.watchdog.line;
    v.log_error = s.readings.log_error;
    return v;
}

StateView state_view(const Snapshot& snap) {
    StateView v = state_view(snap.state);
    v.port_byte = snap.port_byte;
    v.port_via = snap.port_via;
    v.port_delivered = snap.port_via != 0;
    v.port_text = port_text(snap);
    v.port_failure = snap.port_failure;
    v.last_stop = snap.last_stop;
    v.headline = !v.running && snap.last_stop ? snap.last_stop : snap.last_decision;
    // While the system runs, an earlier stop stays in last_stop but no row is marked as its cause.
    if (!v.running && snap.last_stop) {
        v.stop_row = stop_row(*snap.last_stop);
        // Row 0 means no particular sensor, so nothing is marked.
        if (v.stop_row) v.rows[v.stop_row].caused_stop = true;
    }
    if (snap.data_mono_ms) {
        v.data_age_ms = snap.mono_ms - *snap.data_mono_ms;
        const ControllerState& s = snap.state;
        // The timer's interval is in milliseconds, s.Interval in seconds. With no timer interval
        // set and s.Interval at 5, a tick counts as 5000 ms, and data is stale once older than
        // 10000 ms; exactly 10000 is not.
        const std::int64_t tick_ms = s.timer[Timer::Tick].interval > 0 ? s.timer[Timer::Tick].interval : s.Interval.value * 1000;
        v.data_stale = *v.data_age_ms > 2 * tick_ms;
    }
    return v;
}

} // namespace tarnovit::host
