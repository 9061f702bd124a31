/*
 * Renders an event for the push channels: a web hook body filled from a template, and a list of
 * environment strings for the command. Both use the same time format and the JSON and line forms
 * of the event.
 */
#include "notify/Render.h"

#include "core/JsonText.h"

#include <cstring>
#include <ctime>

namespace tarnovit::notify {
namespace {

// A JSON string's content, without its quotes.
std::string json_inner(const std::string& text) {
    // The template supplies the quotes around a placeholder, so only the escaped content goes in.
    const std::string q = json_string(text);
    return q.substr(1, q.size() - 2);
}

std::string iso_time(std::int64_t wall_ms) {
    const std::time_t t = static_cast<std::time_t>(wall_ms / 1000);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[40];
    // Local time with its offset and no milliseconds, such as 2024-05-01T12:00:00+0300.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    return buf;
}

} // namespace

std::string render_body(const std::string& tmpl, const Event& e) {
    const std::pair<const char*, std::string> keys[] = {
        {"{kind}", json_inner(e.kind)},
        {"{level}", level_name(e.level)},
        {"{text}", json_inner(e.text)},
        {"{values}", json_inner(values_line(e))},
        {"{time}", json_inner(iso_time(e.wall_ms))},
        {"{priority}", e.level == Level::Alarm ? "5" : "3"},
    };
    std::string out;
    for (std::size_t i = 0; i < tmpl.size();) {
        bool hit = false;
        // One pass from left to right: inserted text is not scanned again, so "{kind}" inside an
        // event's text stays as it is. A brace that opens no known key, like JSON's own, is
        // copied.
        if (tmpl[i] == '{')
            for (const auto& [key, value] : keys)
                if (tmpl.compare(i, std::strlen(key), key) == 0) {
                    out += value;
                    i += std::strlen(key);
                    hit = true;
                    break;
                }
        if (!hit) out += tmpl[i++];
    }
    return out;
}

std::vector<std::string> event_environment(const Event& e) {
    // Kind and text go in unescaped; the values and the whole event are JSON.
    return {"TARNOVIT_EVENT_KIND=" + e.kind,
            std::string("TARNOVIT_EVENT_LEVEL=") + level_name(e.level),
            "TARNOVIT_EVENT_TEXT=" + e.text,
            "TARNOVIT_EVENT_VALUES=" + values_json(e),
            "TARNOVIT_EVENT_TIME=" + iso_time(e.wall_ms),
            "TARNOVIT_EVENT_JSON=" + event_json(e)};
}

} // namespace tarnovit::notify
