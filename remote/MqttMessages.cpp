#include "remote/MqttMessages.h"

#include "acquisition/Sensors.h"
#include "core/JsonText.h"
#include "core/Numbers.h"

#include <cmath>
#include <cstdio>

namespace tarnovit::remote {
namespace {

// Thresholds: topic name, scale (V(1)..V(5), 0 for `hot`).
struct ThresholdRow {
    const char* key;
    int index;
};
constexpr ThresholdRow kThresholds[] = {
    {"dephlegmator", 1}, {"packing", 2}, {"tank_end", 3}, {"condenser_stop", 4}, {"cooling_on", 5}, {"emergency", 0},
};

// JSON has no infinity: a number no sensor gives is left out.
std::string number(double v) { return std::isfinite(v) ? numbers::format(v, '.') : ""; }

bool any_pin_high(const ControllerState& s, OutputRole role) {
    for (int i = 1; i <= 8; ++i)
        if (s.role(role)[i] && s.pin[i - 1] == "1") return true;
    return false;
}

// The reading as a JSON number, or null when the row is inactive, the log gave no text, or no
// tick has read the log yet (the displays then hold their design-time "55").
std::string reading_value(const ControllerState& s, int r) {
    const std::string& text = s.T[r];
    if (s.time_log1.empty() || !acquisition::row_active(s, r) || text.find_first_not_of(" \t") == std::string::npos)
        return "";
    return number(acquisition::reading(s, r));
}

std::string threshold_value(const ControllerState& s, int index) {
    return number((index == 0 ? s.hot.value : s.V[index].value) / 10.0);
}

const char* valve(const ControllerState& s) {
    return s.Klapan_status == "1" ? "open" : s.Klapan_status == "0" ? "closed" : "unknown";
}
const char* lift(const ControllerState& s) {
    return s.timer[5].enabled ? "up" : s.timer[6].enabled ? "down" : "stopped";
}
const char* cooling(const ControllerState& s) { return any_pin_high(s, OutputRole::CoilCooling) ? "on" : "off"; }
const char* system_state(const ControllerState& s) { return s.timer[1].enabled ? "running" : "stopped"; }
const char* mode(const ControllerState& s) {
    return s.liquid ? "liquid" : s.par ? "vapour" : s.SHIM ? "pwm" : "none";
}
const char* valve_control(const ControllerState& s) {
    return s.Auto ? "auto" : s.Start ? "manual_open" : s.stp ? "manual_closed" : "none";
}

// CR LF of the news panel as a plain line feed.
std::string lines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    return out;
}

std::string decision_json(const host::Snapshot& snap) {
    if (snap.last_decision)
        return "{\"rule\":" + json_string(snap.last_decision->rule) + ",\"reason\":" +
               json_string(lines(snap.last_decision->reason)) + ",\"t_ms\":" +
               std::to_string(snap.last_decision->t_ms) + "}";
    // Until the controller records its decisions, the news says what it did last.
    return "{\"rule\":\"news\",\"reason\":" + json_string(lines(snap.state.News)) + "}";
}

std::string driver_json(const host::Snapshot& snap) {
    return "{\"state\":" + json_string(snap.state.Form1_Tag) + ",\"via\":" + std::to_string(snap.port_via) +
           ",\"byte\":" + std::to_string(snap.port_byte) + "}";
}

std::string or_null(const std::string& v) { return v.empty() ? "null" : v; }

} // namespace

std::string state_json(const host::Snapshot& snap) {
    const ControllerState& s = snap.state;
    std::string j = "{\"readings\":{";
    bool first = true;
    for (const ReadingRow& row : kReadingRows) {
        if (!first) j += ',';
        first = false;
        const int label = row.index == 4 ? 5 : row.index;  // row 4 is labelled by L(5)
        j += std::string("\"") + row.key + "\":{\"name\":" + json_string(s.L[label]) +
             ",\"value\":" + or_null(reading_value(s, row.index)) +
             ",\"active\":" + (acquisition::row_active(s, row.index) ? "true" : "false") + ",\"text\":" + json_string(s.T[row.index]) + "}";
    }
    j += "},\"thresholds\":{";
    first = true;
    for (const ThresholdRow& t : kThresholds) {
        if (!first) j += ',';
        first = false;
        j += std::string("\"") + t.key + "\":" + threshold_value(s, t.index);
    }
    j += std::string("},\"valve\":\"") + valve(s) + "\",\"lift\":\"" + lift(s) + "\",\"cooling\":\"" + cooling(s) +
         "\",\"system\":\"" + system_state(s) + "\",\"mode\":\"" + mode(s) + "\",\"valve_control\":\"" +
         valve_control(s) + "\",\"news\":" + json_string(lines(s.News)) + ",\"driver\":" + driver_json(snap) +
         ",\"decision\":" + decision_json(snap) + "}";
    return j;
}

std::string with_time(const std::string& json, std::int64_t wall_ms) {
    if (json.empty() || json.back() != '}') return json;
    return json.substr(0, json.size() - 1) + ",\"time\":" + std::to_string(wall_ms) + "}";
}

std::vector<Message> state_messages(const host::Snapshot& snap, const std::string& base) {
    const ControllerState& s = snap.state;
    std::vector<Message> out;
    out.push_back({base + "/state", state_json(snap)});
    for (const ReadingRow& row : kReadingRows) out.push_back({base + "/reading/" + row.key, reading_value(s, row.index)});
    for (const ThresholdRow& t : kThresholds) out.push_back({base + "/threshold/" + t.key, threshold_value(s, t.index)});
    out.push_back({base + "/valve", valve(s)});
    out.push_back({base + "/lift", lift(s)});
    out.push_back({base + "/cooling", cooling(s)});
    out.push_back({base + "/system", system_state(s)});
    out.push_back({base + "/mode", mode(s)});
    out.push_back({base + "/valve_control", valve_control(s)});
    out.push_back({base + "/news", lines(s.News)});
    out.push_back({base + "/driver", s.Form1_Tag});
    out.push_back({base + "/port", std::to_string(snap.port_byte)});
    out.push_back({base + "/decision", decision_json(snap)});
    return out;
}

std::string node_id(const std::string& base) {
    std::string id;
    bool plain = base.find('_') == std::string::npos && base.find("//") == std::string::npos;
    for (char ch : base) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        if (!ok && ch != '/') plain = false;
        id += ok ? ch : '_';
    }
    // Letters, digits, '-' and '/' alone: '_' stands for '/' only, so the id keeps the topic
    // apart from every other (and is the id earlier versions gave). Anything else ('_' of its
    // own, letters beyond ASCII) would meet another topic's id: the topic's hash follows after
    // "__", which no plain id holds.
    if (plain) return id;
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits, of the topic's bytes
    for (unsigned char ch : base) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return id + "__" + hex;
}

std::vector<Message> discovery_messages(const std::string& base, const std::string& prefix, bool allow_stop) {
    const std::string node = node_id(base);
    const std::string device = "\"device\":{\"identifiers\":[" + json_string(node) +
                               "],\"name\":\"Тарновит\",\"model\":\"Тарновит\",\"manufacturer\":\"Тарновит\"}";
    const std::string common = "\"availability_topic\":" + json_string(base + "/availability") +
                               ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"," + device;
    auto entity = [&](const char* component, const std::string& object, const std::string& body) {
        return Message{prefix + "/" + component + "/" + node + "/" + object + "/config",
                       "{" + body + ",\"unique_id\":" + json_string(node + "_" + object) + "," + common + "}"};
    };
    const std::string state_topic = "\"state_topic\":" + json_string(base + "/state");
    std::vector<Message> out;
    for (const ReadingRow& row : kReadingRows)
        out.push_back(entity("sensor", row.key,
                             "\"name\":" + json_string(row.name) + "," + state_topic +
                                 ",\"value_template\":\"{{ value_json.readings." + row.key +
                                 ".value }}\",\"device_class\":\"temperature\",\"unit_of_measurement\":\"°C\","
                                 "\"state_class\":\"measurement\""));
    struct Binary {
        const char* object;
        const char* name;
        const char* field;
        const char* on;
        const char* off;
        const char* device_class;
    };
    constexpr Binary binaries[] = {
        {"valve", "Клапан отбора", "valve", "open", "closed", "opening"},
        {"cooling", "Охлаждение змеевика", "cooling", "on", "off", "running"},
        {"system", "Система работает", "system", "running", "stopped", "running"},
    };
    for (const Binary& b : binaries)
        out.push_back(entity("binary_sensor", b.object,
                             std::string("\"name\":") + json_string(b.name) + "," + state_topic +
                                 ",\"value_template\":\"{{ value_json." + b.field + " }}\",\"payload_on\":\"" + b.on +
                                 "\",\"payload_off\":\"" + b.off + "\",\"device_class\":\"" + b.device_class + "\""));
    Message button = entity("button", "stop",
                            "\"name\":\"Стоп системы\",\"command_topic\":" + json_string(base + "/cmd/stop") +
                                ",\"payload_press\":\"STOP\",\"icon\":\"mdi:stop-circle\"");
    if (!allow_stop) button.payload.clear();
    out.push_back(std::move(button));
    return out;
}

std::string printable(std::string_view text, std::size_t max) {
    std::string out;
    std::size_t i = 0;
    auto hex = [&out](unsigned char ch) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", ch);
        out += buf;
    };
    while (i < text.size() && out.size() < max) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x20 || ch == 0x7f || ch == '\\') {
            hex(ch);
            ++i;
            continue;
        }
        if (ch < 0x80) {
            out += static_cast<char>(ch);
            ++i;
            continue;
        }
        // A whole, well-formed UTF-8 sequence, or its bytes as \xNN.
        const int len = ch >= 0xf0 && ch <= 0xf4 ? 4 : ch >= 0xe0 ? 3 : ch >= 0xc2 && ch <= 0xdf ? 2 : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(ch == 0xe0 && c1 < 0xa0) && !(ch == 0xed && c1 >= 0xa0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(ch == 0xf0 && c1 < 0x90) && !(ch == 0xf4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(text.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            hex(ch);
            ++i;
        }
    }
    if (i < text.size()) out += "...";
    return out;
}

CommandOutcome handle_command(std::string_view base, std::string_view topic, std::string_view payload, bool retained,
                              bool allow_stop) {
    CommandOutcome out;
    const std::string prefix = std::string(base) + "/cmd/";
    if (topic.substr(0, prefix.size()) != prefix) return out;  // not ours: the subscription never gives it
    const std::string_view name = topic.substr(prefix.size());
    if (name == "result") return out;  // our own answers
    auto answer = [&](const char* result, const std::string& reason) {
        out.answer = "{\"command\":" + json_string(printable(name)) + ",\"result\":\"" + result +
                     "\",\"reason\":" + json_string(reason) + "}";
    };
    const std::string shown = "команда MQTT \"" + printable(name) + "\" (\"" + printable(payload) + "\")";
    if (name != "stop") {
        out.action = CommandAction::Ignored;
        answer("ignored", "unknown command: only stop is accepted");
        out.log = shown + " не выполнена: принимается только stop";
        return out;
    }
    if (retained) {
        out.action = CommandAction::Ignored;
        answer("ignored", "retained command: send it without the retain flag");
        out.log = shown + " не выполнена: сохранённое (retained) сообщение, а не команда сейчас";
        return out;
    }
    // Home Assistant's button sends what its discovery names ("STOP"), or its default "PRESS".
    std::string word;
    for (char ch : payload) word += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
    while (!word.empty() && (word.back() == ' ' || word.back() == '\n' || word.back() == '\r' || word.back() == '\t')) word.pop_back();
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.erase(0, 1);
    // An empty payload is how a retained command is cleared: clearing one must not stop a run.
    if (word != "STOP" && word != "PRESS") {
        out.action = CommandAction::Ignored;
        answer("ignored", "unknown payload: send STOP");
        out.log = shown + " не выполнена: ожидается STOP";
        return out;
    }
    if (!allow_stop) {
        out.action = CommandAction::Refused;
        answer("refused", "remote stop is not allowed on this controller (--mqtt-allow-stop)");
        out.log = shown + " отклонена: удалённая остановка не разрешена (--mqtt-allow-stop)";
        return out;
    }
    out.action = CommandAction::Stop;
    answer("accepted", "the system stops as the operator's stop button stops it");
    out.log = shown + ": система останавливается";
    return out;
}

} // namespace tarnovit::remote
