/*
 * Renders the controller's published snapshot and the timer figures as Prometheus text.
 * metrics_text adds one family after another to a Text, each family's HELP and TYPE lines ahead of
 * its samples, and takes the string out at the end. Without timer figures their families are left
 * out, and without a snapshot the text ends after the sample that says so. Display texts go
 * through as_number, and one that is not a number gives no sample.
 */
#include "web/Metrics.h"
#include "core/Timer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#ifndef TARNOVIT_VERSION
// Used when the build defines no version. It has to be a string literal, as it is joined to its
// neighbours at compile time below.
#define TARNOVIT_VERSION "unknown"
#endif

namespace tarnovit::web {
namespace {

// A label value: \ " and line ends escaped; the rest as UTF-8 text.
std::string label(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c != '\r') out += c;
    }
    return out;
}

std::string number(double v) {
    char buf[32];
    // Ten significant digits without trailing zeros, so 0.5 prints as "0.5" and 1 as "1".
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// The whole text as a number (a dot or a comma as the decimal mark), or nothing.
bool as_number(const std::string& text, double& out) {
    std::string t = text;
    for (char& c : t)
        if (c == ',') c = '.';
    // from_chars skips no blanks and stops at the first character it cannot use: "78,5" became
    // "78.5" and passes, while "78.5C" leaves ptr short of the end. It also reads "inf" and "nan",
    // which isfinite turns away. out may be written even when the result is false.
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && ec == std::errc() && ptr == t.data() + t.size() && std::isfinite(out);
}

class Text {
public:
    void family(const char* name, const char* type, const char* help) {
        out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void sample(const std::string& name, const std::string& labels, double v) {
        // labels comes ready made as name="value" pairs, so callers pass free text through label()
        // first.
        out_ += name;
        if (!labels.empty()) out_ += "{" + labels + "}";
        out_ += " " + number(v) + "\n";
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

} // namespace

std::string metrics_text(const host::SnapshotPtr& snap, const TickFigures* ticks) {
    Text t;
    t.family("tarnovit_build_info", "gauge", "The program's version.");
    t.sample("tarnovit_build_info", "version=\"" TARNOVIT_VERSION "\"", 1);
    if (ticks) {
        t.family("tarnovit_tick_duration_seconds", "summary", "Time the controller's timer events took.");
        // The figures are kept in microseconds and published in seconds: 1500000 becomes 1.5.
        t.sample("tarnovit_tick_duration_seconds_sum", "", static_cast<double>(ticks->duration_sum_us) / 1e6);
        t.sample("tarnovit_tick_duration_seconds_count", "", static_cast<double>(ticks->count));
        t.family("tarnovit_tick_duration_max_seconds", "gauge", "The longest timer event since the start.");
        t.sample("tarnovit_tick_duration_max_seconds", "", static_cast<double>(ticks->duration_max_us) / 1e6);
        t.family("tarnovit_tick_lateness_seconds", "summary", "How late the timer events ran after their due time.");
        t.sample("tarnovit_tick_lateness_seconds_sum", "", static_cast<double>(ticks->lateness_sum_us) / 1e6);
        t.sample("tarnovit_tick_lateness_seconds_count", "", static_cast<double>(ticks->count));
        t.family("tarnovit_tick_lateness_max_seconds", "gauge", "The latest a timer event ran since the start.");
        t.sample("tarnovit_tick_lateness_max_seconds", "", static_cast<double>(ticks->lateness_max_us) / 1e6);
    }
    t.family("tarnovit_snapshot_available", "gauge", "1 once the controller has published its state.");
    t.sample("tarnovit_snapshot_available", "", snap ? 1 : 0);
    if (!snap) return t.take();
    const ControllerState& s = snap->state;

    t.family("tarnovit_running", "gauge", "1 while the system runs (started, not stopped).");
    t.sample("tarnovit_running", "", s.timer[Timer::Tick].enabled ? 1 : 0);

    double v = 0;
    t.family("tarnovit_reading_celsius", "gauge", "The readings the controller works with, by display.");
    for (int i = 1; i <= 4; ++i) {
        const int name = i == 4 ? 5 : i;  // the condenser display is labelled by its output line
        if (as_number(s.T[i], v))
            t.sample("tarnovit_reading_celsius", "reading=\"" + std::to_string(i) + "\",name=\"" + label(s.L[name]) + "\"", v);
    }
    t.family("tarnovit_threshold_celsius", "gauge", "The thresholds, by line of the temperature panel.");
    for (int i = 1; i <= 5; ++i) {
        const int name = i == 4 ? 5 : i == 5 ? 4 : i;
        if (as_number(s.T2[i], v))
            t.sample("tarnovit_threshold_celsius", "threshold=\"" + std::to_string(i) + "\",name=\"" + label(s.L[name]) + "\"", v);
    }
    t.family("tarnovit_output", "gauge", "The output pins as the last port byte set them (1 high).");
    for (int i = 0; i < 8; ++i) t.sample("tarnovit_output", "pin=\"" + std::to_string(i + 1) + "\"", s.pin[i] == "1" ? 1 : 0);
    t.family("tarnovit_port_driver", "gauge", "The driver that took the last port byte (1, 2; 0: none).");
    t.sample("tarnovit_port_driver", "", snap->port_via);
    t.family("tarnovit_driver_failed", "gauge", "1 for a port driver that does not work.");
    // The tag holds both states: "2" marks driver 1 as failed, "3" marks both, and any other value
    // marks neither.
    t.sample("tarnovit_driver_failed", "driver=\"1\"", s.Form1_Tag == "2" || s.Form1_Tag == "3" ? 1 : 0);
    t.sample("tarnovit_driver_failed", "driver=\"2\"", s.Form1_Tag == "3" ? 1 : 0);
    t.family("tarnovit_port_write_failures_total", "counter", "Port writes that reached no driver.");
    t.sample("tarnovit_port_write_failures_total", "", static_cast<double>(snap->port_failures));
    t.family("tarnovit_watchdog_bad_ticks", "gauge", "Ticks in a row without a new reading time in the log.");
    // An empty counter text counts as 0 ticks; text that is not a number gives no sample.
    if (as_number(s.time_error.empty() ? "0" : s.time_error, v)) t.sample("tarnovit_watchdog_bad_ticks", "", v);
    const auto* rules = snap->decisions_by_rule.get();
    t.family("tarnovit_decisions_total", "counter", "Decisions of the controller's rules, by rule.");
    if (rules)
        for (const auto& [rule, n] : *rules)
            t.sample("tarnovit_decisions_total", "rule=\"" + label(rule) + "\"", static_cast<double>(n));
    t.family("tarnovit_stops_total", "counter", "System stops, by the rule that stopped it.");
    // Stops are the decisions whose rule name begins with "stop_", so they are counted in both
    // families.
    if (rules)
        for (const auto& [rule, n] : *rules)
            if (rule.rfind("stop_", 0) == 0)
                t.sample("tarnovit_stops_total", "rule=\"" + label(rule) + "\"", static_cast<double>(n));
    return t.take();
}

} // namespace tarnovit::web
