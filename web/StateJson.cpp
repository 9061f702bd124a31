#include "web/StateJson.h"

#include "core/JsonText.h"

#include <cstdio>

namespace tarnovit::web {
namespace {

// Replaces every byte that does not start or continue a valid UTF-8 sequence with U+FFFD.
std::string valid_utf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        unsigned cp = 0;
        if (c < 0x80) { len = 1; cp = c; }
        else if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        if (ok && len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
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
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return json_string(buf);
}

const char* flag(bool b) { return b ? "true" : "false"; }

bool enabled(const ControllerState& s, const char* control) {
    const Control* c = s.find_control(control);
    return !c || c->enabled;
}

bool role_high(const ControllerState& s, OutputRole role, bool& bound) {
    bound = false;
    bool high = false;
    for (int i = 1; i <= 8; ++i) {
        if (!s.role(role)[i]) continue;
        bound = true;
        if (s.pin[i - 1] == "1") high = true;
    }
    return high;
}

// The log's sensor column that a reading display takes: the lowest checked item 1..4 of its
// role menu, else 5 (as the tick distributes them).
int sensor_column(const ControllerState& s, int reading) {
    const Items5& menu = reading == 1 ? s.da : reading == 2 ? s.na : reading == 3 ? s.kub : s.kul;
    for (int k = 1; k <= 4; ++k)
        if (menu[k]) return k;
    return 5;
}

struct Row {
    int label;        // index of L
    int reading;      // index of T, 0 = none
    int threshold;    // index of T2
    const char* control;  // the reading display whose enable state makes the row active
};

// The temperature panel as the window lays it out: the condenser output has one reading and
// two thresholds (stop and coil cooling), each on its own line.
constexpr Row kRows[] = {
    {1, 1, 1, "T(1)"},
    {2, 2, 2, "T(2)"},
    {3, 3, 3, "T(3)"},
    {5, 4, 4, "T(4)"},
    {4, 4, 5, "T(4)"},
};

std::string rows_json(const ControllerState& s) {
    std::string out = "[";
    bool first = true;
    for (const Row& r : kRows) {
        if (!first) out += ",";
        first = false;
        out += "{\"name\":" + json_text(s.L[r.label]);
        out += ",\"reading\":" + json_text(s.T[r.reading]);
        out += ",\"threshold\":" + json_text(s.T2[r.threshold]);
        out += std::string(",\"active\":") + flag(enabled(s, r.control));
        out += ",\"sensor\":" + std::to_string(sensor_column(s, r.reading));
        // Only the dephlegmator and packing readings are coloured by the tick.
        if (r.reading <= 2) {
            out += ",\"back\":" + colour(s.T_back[r.reading]);
            out += ",\"fore\":" + colour(s.T_fore[r.reading]);
        }
        out += "}";
    }
    return out + "]";
}

const char* mode_of(const ControllerState& s) {
    if (s.SHIM) return "pwm";
    if (s.par) return "vapour";
    if (s.liquid) return "liquid";
    return "none";
}

const char* mode_text(const ControllerState& s) {
    if (s.SHIM) return "Широтно-импульсное управление";
    if (s.par) return "Пар";
    if (s.liquid) return "Жидкость";
    return "не выбран";
}

const char* control_of(const ControllerState& s) {
    if (s.Start) return "manual_open";
    if (s.stp) return "manual_close";
    if (s.Auto) return "auto";
    return "none";
}

std::string driver_text(const host::Snapshot& snap) {
    const std::string& tag = snap.state.Form1_Tag;
    if (snap.port_via == 1 && tag == "1") return "порт: первый драйвер";
    if (snap.port_via == 2) return "порт: второй драйвер (первый не работает)";
    if (tag == "3") return "порт недоступен: ни один драйвер не работает";
    if (tag == "2") return "порт: первый драйвер не работает";
    return "порт: первый драйвер";
}

} // namespace

std::string json_text(const std::string& text) { return json_string(valid_utf8(text)); }

std::string state_json(const host::Snapshot& snap) {
    const ControllerState& s = snap.state;
    bool cooling_bound = false, up_bound = false, down_bound = false;
    const bool cooling = role_high(s, OutputRole::CoilCooling, cooling_bound);
    const bool up = role_high(s, OutputRole::LiftUp, up_bound);
    const bool down = role_high(s, OutputRole::LiftDown, down_bound);
    const char* valve = s.Klapan_status == "1" ? "open" : s.Klapan_status == "0" ? "closed" : "unknown";
    const char* lift = up ? "up" : down ? "down" : "still";

    std::string out = "{";
    out += "\"seq\":" + std::to_string(snap.seq);
    out += ",\"t_ms\":" + std::to_string(snap.mono_ms);
    out += ",\"wall_ms\":" + std::to_string(snap.wall_ms);
    out += std::string(",\"running\":") + flag(s.timer[1].enabled);
    out += std::string(",\"mode\":\"") + mode_of(s) + "\"";
    out += ",\"mode_text\":" + json_string(mode_text(s));
    out += std::string(",\"valve_control\":\"") + control_of(s) + "\"";
    out += std::string(",\"valve\":\"") + valve + "\"";
    out += std::string(",\"lift\":\"") + lift + "\"";
    out += std::string(",\"cooling\":") + flag(cooling);
    out += std::string(",\"cooling_bound\":") + flag(cooling_bound);
    out += ",\"caption\":" + json_text(s.Caption);
    out += ",\"interval\":" + json_text(s.Inter);
    out += ",\"hot\":" + json_text(s.hot1);
    out += ",\"rows\":" + rows_json(s);
    out += ",\"news\":" + json_text(s.News);
    out += ",\"news_back\":" + colour(s.News_back);
    std::string pins;
    for (int i = 7; i >= 0; --i) pins += s.pin[i] == "1" ? '1' : '0';
    out += ",\"port\":{\"byte\":" + std::to_string(snap.port_byte) + ",\"via\":" + std::to_string(snap.port_via) +
           ",\"pins\":\"" + pins + "\",\"driver\":" + json_text(s.Form1_Tag) +
           ",\"text\":" + json_text(driver_text(snap)) + "}";
    if (snap.last_decision) {
        out += ",\"decision\":{\"rule\":" + json_text(snap.last_decision->rule) +
               ",\"reason\":" + json_text(snap.last_decision->reason) +
               ",\"t_ms\":" + std::to_string(snap.last_decision->t_ms) + "}";
    } else {
        out += ",\"decision\":null";
    }
    return out + "}";
}

} // namespace tarnovit::web
