/*
 * Writes one snapshot as a JSON object by appending text in a fixed order, with commas and
 * brackets placed by hand. Values worked out for display come from host::state_view(), while
 * labels, news and colours are taken from the controller state directly. Text that may hold
 * foreign bytes passes through json_text(), which repairs the UTF-8 before quoting it. The mode,
 * valve, lift and pin words are put between quotes unescaped, so they must never contain a quote
 * or a backslash.
 */
#include "web/StateJson.h"

#include "core/JsonText.h"
#include "core/Numbers.h"
#include "host/StateView.h"

#include <cmath>

#include <cstdio>

namespace tarnovit::web {
namespace {

// Replaces every byte that does not start or continue a valid UTF-8 sequence with U+FFFD.
std::string valid_utf8(const std::string& in) {
    // Decodes each sequence to check it but copies the original bytes. After a bad byte it moves
    // on by one only, so good text behind it survives: e2 82 41 becomes two U+FFFD and "A".
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // Zero marks a byte that cannot start a sequence: a stray continuation byte, c0 or c1
        // (which could only begin overlong forms), or f5 and above.
        std::size_t len = 0;
        unsigned cp = 0;
        if (c < 0x80) { len = 1; cp = c; }
        else if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
        // The length test keeps the loop below from reading past the end when the text breaks off
        // inside a sequence.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            // Each continuation byte adds six bits: d0 9f gives 0x10, then 0x10 << 6 | 0x1f =
            // 0x41f.
            if ((s[i + k] & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Refuses overlong forms (e0 80 80 would decode to 0) and the surrogates. Two-byte forms
        // need no such test, since c2 already starts at 0x80.
        if (ok && len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
        // f0 can still begin an overlong form, and f4 can go beyond the last code point, 0x10ffff.
        if (ok && len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ok = false;
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    return out;
}

std::string colour(const Colour& c) {
    // Exactly '#', six hex digits and the terminator.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return json_string(buf);
}

const char* flag(bool b) { return b ? "true" : "false"; }

// JSON has no NaN or infinity, so these become null.
std::string number(double v) { return std::isfinite(v) ? numbers::format(v, '.') : "null"; }

// One line of the "rows" array. The three indexes do not run in step: {5, 4, 3} takes its label
// from L[5], its reading from row 4 and its limit from threshold 3.
struct Row {
    int label;      // index of L
    int reading;    // reading row 1..4
    int threshold;  // index into the view's thresholds
};

// The temperature panel as the window lays it out: the condenser output has one reading and
// two thresholds (stop and coil cooling), each on its own line.
constexpr Row kRows[] = {{1, 1, 0}, {2, 2, 1}, {3, 3, 2}, {5, 4, 3}, {4, 4, 4}};

// The array follows the order of kRows, so changing the table changes what a reader finds at each
// position. Reading 4 appears twice, with the same value and different thresholds.
std::string rows_json(const ControllerState& s, const host::StateView& v) {
    std::string out = "[";
    bool first = true;
    for (const Row& r : kRows) {
        const host::RowView& row = v.rows[r.reading];
        const host::ThresholdView& th = v.thresholds[r.threshold];
        if (!first) out += ",";
        first = false;
        out += "{\"name\":" + json_text(s.L[r.label]);
        // What the row read: nothing while it has no sensor or has read nothing yet.
        out += ",\"reading\":" + json_text(row.active && !row.unread ? row.text : std::string());
        // Null when there is no value. Unlike "reading" above, this does not look at active or
        // unread.
        out += ",\"value\":" + (row.value ? number(*row.value) : std::string("null"));
        // A quoted string, while "value" is a bare number; readers must convert it.
        out += ",\"threshold\":" + json_string(numbers::format(th.degrees, '.'));
        out += ",\"threshold_text\":" + json_text(th.text);
        out += std::string(",\"active\":") + flag(row.active);
        out += std::string(",\"unread\":") + flag(row.unread);
        out += std::string(",\"failed\":") + flag(row.failed);
        out += std::string(",\"state\":\"") + host::reading_state(row) + "\"";
        out += ",\"failure\":" + json_text(row.failure);
        out += std::string(",\"caused_stop\":") + flag(row.caused_stop);
        out += ",\"sensor\":" + std::to_string(row.sensor);
        // Only the dephlegmator and packing readings are coloured by the tick.
        if (r.reading <= 2) {
            // These two keys are absent from the other rows, so readers must treat them as
            // optional.
            out += ",\"back\":" + colour(s.T_back[r.reading]);
            out += ",\"fore\":" + colour(s.T_fore[r.reading]);
        }
        out += "}";
    }
    return out + "]";
}

// An absent decision is null, whatever the row. A negative row leaves the "row" key out, as the
// headline does.
std::string decision_json(const std::optional<Decision>& d, int row = -1) {
    if (!d) return "null";
    std::string out = "{\"rule\":" + json_text(d->rule) + ",\"reason\":" + json_text(d->reason) +
                      ",\"t_ms\":" + std::to_string(d->t_ms);
    if (row >= 0) out += ",\"row\":" + std::to_string(row);
    return out + "}";
}

} // namespace

std::string json_text(const std::string& text) { return json_string(valid_utf8(text)); }

std::string state_json(const host::Snapshot& snap) {
    const ControllerState& s = snap.state;
    const host::StateView v = host::state_view(snap);

    // No line break is added anywhere in the object: the event stream sends it as a single "data:"
    // line, and a break would cut the event short.
    std::string out = "{";
    out += "\"seq\":" + std::to_string(snap.seq);
    out += ",\"t_ms\":" + std::to_string(snap.mono_ms);
    out += ",\"wall_ms\":" + std::to_string(snap.wall_ms);
    out += std::string(",\"running\":") + flag(v.running);
    out += std::string(",\"mode\":\"") + v.mode + "\"";
    out += ",\"mode_text\":" + json_string(v.mode_text);
    out += std::string(",\"valve_control\":\"") + v.valve_control + "\"";
    out += std::string(",\"valve\":\"") + v.valve + "\"";
    out += std::string(",\"lift\":\"") + v.lift + "\"";
    out += std::string(",\"cooling\":") + flag(v.cooling);
    out += std::string(",\"cooling_bound\":") + flag(v.cooling_bound);
    out += ",\"caption\":" + json_text(s.Caption);
    out += ",\"interval\":" + json_text(s.Inter);
    // Threshold 5 belongs to no line of kRows, so it has a key of its own.
    out += ",\"hot\":" + json_string(numbers::format(v.thresholds[5].degrees, '.'));
    out += ",\"rows\":" + rows_json(s, v);
    out += ",\"news\":" + json_text(s.News);
    out += ",\"news_back\":" + colour(s.News_back);
    out += ",\"port\":{\"byte\":" + std::to_string(v.port_byte) + ",\"via\":" + std::to_string(v.port_via) +
           std::string(",\"delivered\":") + flag(v.port_delivered) + ",\"pins\":\"" + v.port_pins +
           "\",\"driver\":" + json_text(s.Form1_Tag) + ",\"text\":" + json_text(v.port_text) +
           ",\"failure\":" + json_text(v.port_failure) + "}";
    std::string unwired = "[";
    // The opening bracket makes the size 1, so a larger size means an item is already there and a
    // comma is due. An empty list gives "[]".
    for (const std::string& line : v.unwired) unwired += (unwired.size() > 1 ? "," : "") + json_text(line);
    out += ",\"unwired\":" + unwired + "]";
    out += ",\"watchdog\":" + json_text(v.watchdog);
    out += ",\"log_error\":" + json_text(v.log_error);
    // Null tells an unknown age from an age of 0 ms.
    out += ",\"data_age_ms\":" + (v.data_age_ms ? std::to_string(*v.data_age_ms) : std::string("null"));
    out += std::string(",\"data_stale\":") + flag(v.data_stale);
    // The headline: after a stop, the stop, whatever the controller did after it.
    out += ",\"decision\":" + decision_json(v.headline);
    // stop_row() needs an existing stop, hence the test. The 0 is never written, because
    // decision_json() returns null first.
    out += ",\"last_stop\":" + decision_json(v.last_stop, v.last_stop ? host::stop_row(*v.last_stop) : 0);
    return out + "}";
}

} // namespace tarnovit::web
