/*
 * Writes an event as text: a whole JSON object, its values alone as JSON, or one plain line, with
 * the values in stored order.
 */
#include "notify/Event.h"

#include "core/JsonText.h"

namespace tarnovit::notify {

// The pointer leads into this event; of duplicate keys the first wins.
const std::string* Event::value(const std::string& key) const {
    for (const auto& [k, v] : values)
        if (k == key) return &v;
    return nullptr;
}

const char* level_name(Level level) { return level == Level::Alarm ? "alarm" : "notice"; }

std::string values_json(const Event& e) {
    std::string out = "{";
    // Size 1 is the bare "{", so the first pair gets no comma.
    for (const auto& [k, v] : e.values) out += (out.size() > 1 ? "," : "") + json_string(k) + ":" + json_string(v);
    return out + "}";
}

std::string event_json(const Event& e) {
    return "{\"kind\":" + json_string(e.kind) + ",\"level\":\"" + level_name(e.level) + "\",\"text\":" +
           json_string(e.text) + ",\"values\":" + values_json(e) + ",\"t\":" + std::to_string(e.t_ms) + "}";
}

std::string values_line(const Event& e) {
    std::string out;
    for (const auto& [k, v] : e.values) out += (out.empty() ? "" : "; ") + k + "=" + v;
    return out;
}

} // namespace tarnovit::notify
