/*
 * Turns one controller snapshot into the MQTT messages that describe it, announces them to Home
 * Assistant, and judges incoming command messages. The sending side first reduces the snapshot
 * with host::state_view and then writes the same values twice, as one JSON object and as a topic
 * each. The discovery entities point at that JSON through value templates, so a key or word
 * changed in state_json must be changed in the matching template too. Commands run the other way:
 * handle_command only returns a verdict with its answer and log text, and acting on them is the
 * caller's part. Nothing is kept between calls.
 */
#include "remote/MqttMessages.h"

#include "host/StateView.h"
#include "core/JsonText.h"
#include "core/Numbers.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace tarnovit::remote {
namespace {

// JSON has no infinity: a number no sensor gives is left out.
std::string number(double v) { return std::isfinite(v) ? numbers::format(v, '.') : ""; }

// The reading as a JSON number, or empty while the row has no sensor, has read no value yet or
// its value failed the reading checks.
std::string reading_value(const host::RowView& row) { return row.value ? number(*row.value) : ""; }

// The cooling entity's template in discovery_messages looks for exactly these two words; any other
// spelling would show there as unknown.
const char* on_off(bool b) { return b ? "on" : "off"; }
// Goes into the JSON without quotes, as a real boolean. false_is_on_template depends on that: a
// quoted "true" would fail its boolean test and render None.
const char* true_false(bool b) { return b ? "true" : "false"; }

// CR LF of the news panel as a plain line feed.
std::string lines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the CR of a pair is dropped here; its LF is copied on the next round. A CR standing
        // alone becomes an LF below, so "a CR LF b CR c" comes out as three lines.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    return out;
}

// Gives the fields without braces, so that last_stop_json can add "row" to the same object while
// decision_json closes it at once.
std::string decision_fields(const Decision& d) {
    return "\"rule\":" + json_string(d.rule) + ",\"reason\":" + json_string(lines(d.reason)) +
           ",\"t_ms\":" + std::to_string(d.t_ms);
}

// The headline decision: after a stop the stop, else the last decision.
std::string decision_json(const host::Snapshot& snap, const host::StateView& v) {
    // The fallback below has "rule" and "reason" but no "t_ms". Both forms are objects with a
    // "rule", which is what the decision entity's template reads.
    if (v.headline) return "{" + decision_fields(*v.headline) + "}";
    // Until the controller records its decisions, the news says what it did last.
    return "{\"rule\":\"news\",\"reason\":" + json_string(lines(snap.state.News)) + "}";
}

// With no stop so far this is the bare word null, which is valid both inside the state JSON and as
// the whole payload of the last_stop topic.
std::string last_stop_json(const host::StateView& v) {
    if (!v.last_stop) return "null";
    return "{" + decision_fields(*v.last_stop) + ",\"row\":" + std::to_string(host::stop_row(*v.last_stop)) + "}";
}

// "delivered" is the field the output_failure entity watches: false there turns the problem on.
std::string driver_json(const host::Snapshot& snap, const host::StateView& v) {
    return "{\"state\":" + json_string(snap.state.Form1_Tag) + ",\"via\":" + std::to_string(v.port_via) +
           ",\"byte\":" + std::to_string(v.port_byte) + ",\"delivered\":" + true_false(v.port_delivered) +
           ",\"text\":" + json_string(v.port_text) + ",\"failure\":" + json_string(v.port_failure) + "}";
}

// Plain text for the unwired topic, one entry a line with no line feed at the end. With nothing
// unwired the payload is empty, while unwired_json gives an empty list for the same state.
std::string unwired_lines(const host::StateView& v) {
    std::string out;
    for (const std::string& line : v.unwired) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// For number texts only. An empty text would leave a key without a value and make the whole JSON
// unreadable, so a missing or non-finite number is written as null.
std::string or_null(const std::string& v) { return v.empty() ? "null" : v; }

std::string unwired_json(const host::StateView& v) {
    std::string out = "[";
    // The opening bracket counts as one character, so a size above 1 means an entry has already
    // been written and a comma is due.
    for (const std::string& line : v.unwired) out += (out.size() > 1 ? "," : "") + json_string(line);
    return out + "]";
}

} // namespace

// Holds no time and no age, so two snapshots that differ only in those give the same text and can
// be compared as strings. with_time adds the time afterwards.
std::string state_json(const host::Snapshot& snap) {
    const host::StateView v = host::state_view(snap);
    std::string j = "{\"readings\":{";
    bool first = true;
    for (const ReadingRow& r : kReadingRows) {
        const host::RowView& row = v.rows[r.index];
        if (!first) j += ',';
        first = false;
        // The key and the state word go in unescaped, so they must stay plain words without quotes
        // or backslashes. Names, texts and failures may hold anything and pass through
        // json_string.
        j += std::string("\"") + r.key + "\":{\"name\":" + json_string(row.name) +
             ",\"value\":" + or_null(reading_value(row)) + ",\"active\":" + true_false(row.active) +
             ",\"text\":" + json_string(row.text) + ",\"state\":\"" + host::reading_state(row) +
             "\",\"failure\":" + json_string(row.failure) + ",\"caused_stop\":" + true_false(row.caused_stop) + "}";
    }
    j += "},\"thresholds\":{";
    first = true;
    for (const host::ThresholdView& t : v.thresholds) {
        if (!first) j += ',';
        first = false;
        j += std::string("\"") + t.key + "\":" + or_null(number(t.degrees));
    }
    // Valve, lift, system, mode and valve control are written between bare quotes, on the same
    // condition as the row keys: fixed words with nothing in them to escape.
    j += std::string("},\"valve\":\"") + v.valve + "\",\"lift\":\"" + v.lift + "\",\"cooling\":\"" +
         on_off(v.cooling) + "\",\"system\":\"" + v.system + "\",\"mode\":\"" + v.mode +
         "\",\"valve_control\":\"" + v.valve_control + "\",\"news\":" + json_string(lines(snap.state.News)) +
         ",\"driver\":" + driver_json(snap, v) + ",\"decision\":" + decision_json(snap, v) +
         ",\"last_stop\":" + last_stop_json(v) + ",\"unwired\":" + unwired_json(v) +
         ",\"watchdog\":" + json_string(v.watchdog) + ",\"log_error\":" + json_string(v.log_error) +
         // The age itself would change every message; whether the log stands still does not.
         ",\"data_stale\":" + true_false(v.data_stale) + "}";
    return j;
}

std::string with_time(const std::string& json, std::int64_t wall_ms) {
    // Text that does not end in a closing brace comes back unchanged. The comma below is added
    // without looking, so the object must already have a member: {"a":1} with 5 becomes
    // {"a":1,"time":5}.
    if (json.empty() || json.back() != '}') return json;
    return json.substr(0, json.size() - 1) + ",\"time\":" + std::to_string(wall_ms) + "}";
}

std::vector<Message> state_messages(const host::Snapshot& snap, const std::string& base) {
    const host::StateView v = host::state_view(snap);
    std::vector<Message> out;
    // This copy carries no "time"; a caller that wants it passes the payload through with_time.
    out.push_back({base + "/state", state_json(snap)});
    // A row without a usable value gives an empty payload. Message keeps retain true by default,
    // and an empty retained message makes the broker drop its stored one, so a later subscriber is
    // not handed an old temperature.
    for (const ReadingRow& r : kReadingRows) out.push_back({base + "/reading/" + r.key, reading_value(v.rows[r.index])});
    for (const host::ThresholdView& t : v.thresholds) out.push_back({base + "/threshold/" + t.key, number(t.degrees)});
    out.push_back({base + "/valve", v.valve});
    out.push_back({base + "/lift", v.lift});
    out.push_back({base + "/cooling", on_off(v.cooling)});
    out.push_back({base + "/system", v.system});
    out.push_back({base + "/mode", v.mode});
    out.push_back({base + "/valve_control", v.valve_control});
    out.push_back({base + "/news", lines(snap.state.News)});
    out.push_back({base + "/driver", snap.state.Form1_Tag});
    // The bare byte only. Whether it reached an output is told by port_delivered below, so the two
    // have to be read together.
    out.push_back({base + "/port", std::to_string(v.port_byte)});
    out.push_back({base + "/decision", decision_json(snap, v)});
    // Added to the topics above, never in their place.
    for (const ReadingRow& r : kReadingRows)
        out.push_back({base + "/reading_state/" + r.key, host::reading_state(v.rows[r.index])});
    out.push_back({base + "/port_delivered", true_false(v.port_delivered)});
    out.push_back({base + "/unwired", unwired_lines(v)});
    out.push_back({base + "/last_stop", last_stop_json(v)});
    out.push_back({base + "/watchdog", v.watchdog});
    out.push_back({base + "/attributes", attributes_json(snap)});
    return out;
}

// The id is part of every discovery topic and unique_id. A change to this mapping would publish
// the entities under new topics and leave the configs retained under the old ones in place.
// "tarnovit/pi" gives "tarnovit_pi"; "tarnovit/my_pi" gives "tarnovit_my_pi__" and 16 hex digits.
std::string node_id(const std::string& base) {
    std::string id;
    // A "//" would turn into "__" and so look like the mark before a hash, which is why it rules
    // out the plain form just as an underscore does.
    bool plain = base.find('_') == std::string::npos && base.find("//") == std::string::npos;
    for (char ch : base) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        if (!ok && ch != '/') plain = false;
        // Works byte by byte, so a Cyrillic letter of two UTF-8 bytes becomes two underscores.
        // Different words of equal length then look alike, and only the hash tells them apart.
        id += ok ? ch : '_';
    }
    // Letters, digits, '-' and '/' alone: '_' stands for '/' only, so the id keeps the topic
    // apart from every other (and is the id earlier versions gave). Anything else ('_' of its
    // own, letters beyond ASCII) would meet another topic's id: the topic's hash follows after
    // "__", which no plain id holds.
    if (plain) return id;
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits, of the topic's bytes
    // The bytes must be unsigned: a negative char would be sign-extended and flip the upper bits
    // of the hash, giving another id on platforms where char is signed.
    for (unsigned char ch : base) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    // Sixteen hex digits and the terminating zero. The format pads with zeros, so the hash part
    // has the same length for every topic.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return id + "__" + hex;
}

namespace {

// Home Assistant's value templates, in the few forms used here. Each renders None, which Home
// Assistant shows as "unknown", for a field that is missing or holds a value it does not know:
// never a template error, never a wrong value.
using Path = std::initializer_list<const char*>;

// The field at `path` of the state JSON; None where a level is missing.
std::string field(Path path) {
    // Every level but the last falls back to an empty object, so the chain survives a missing one;
    // the last falls back to None. {"readings", "tank", "value"} gives (value_json |
    // default({})).get('readings', {}).get('tank', {}).get('value'). An outer level that is
    // present must be an object, since a null there has no get.
    std::string e = "(value_json | default({}))";
    std::size_t i = 0;
    for (const char* key : path) e += std::string(".get('") + key + (++i < path.size() ? "', {})" : "')");
    return e;
}

std::string number_template(Path path) {
    // The field is named twice, once for the test and once for the value. A null, which state_json
    // writes for a row without a value, is not a number and renders None.
    const std::string f = field(path);
    return "{{ " + f + " if " + f + " is number else None }}";
}

// One of the known words, each as its state; anything else None.
std::string choice_template(Path path, std::initializer_list<std::pair<const char*, const char*>> words) {
    // Builds a dictionary literal and looks the field up in it: open to ON and closed to OFF gives
    // {'open': 'ON', 'closed': 'OFF'}.get(...). The words are put in single quotes unescaped, so
    // they must not contain one.
    std::string map;
    for (const auto& [from, to] : words) map += std::string(map.empty() ? "" : ", ") + "'" + from + "': '" + to + "'";
    return "{{ {" + map + "}.get(" + field(path) + ") }}";
}

// ON while any of the fields holds a text or a list that is not empty, OFF while all are empty.
std::string any_template(std::initializer_list<Path> paths) {
    // One missing field is enough for None, even when another holds a text. Otherwise the template
    // relies on an empty string and an empty list both counting as false.
    std::string missing, any;
    for (const Path& p : paths) {
        missing += (missing.empty() ? "" : " or ") + field(p) + " is none";
        any += (any.empty() ? "" : " or ") + field(p);
    }
    return "{{ None if " + missing + " else ('ON' if " + any + " else 'OFF') }}";
}

// A problem (ON) while the field is false.
std::string false_is_on_template(Path path) {
    // The type is tested first because a missing field is None, which also counts as false and
    // would otherwise raise the alarm.
    const std::string f = field(path);
    return "{{ None if " + f + " is not boolean else ('OFF' if " + f + " else 'ON') }}";
}

std::string text_template(Path path) {
    // An empty string renders None as well, so the entity shows unknown and not a blank state.
    const std::string f = field(path);
    return "{{ " + f + " if " + f + " is string and " + f + " else None }}";
}

// Starts with a comma, so it can only follow another field. The template is escaped as a JSON
// string here, and callers pass it raw.
std::string template_field(const char* name, const std::string& tmpl) {
    return std::string(",\"") + name + "\":" + json_string(tmpl);
}

} // namespace

// Repeats parts of the state JSON at the top level of its own object, since Home Assistant takes
// each top-level key of this topic as one attribute.
std::string attributes_json(const host::Snapshot& snap) {
    const host::StateView v = host::state_view(snap);
    return "{\"news\":" + json_string(lines(snap.state.News)) + ",\"decision\":" + decision_json(snap, v) +
           ",\"last_stop\":" + last_stop_json(v) + ",\"port\":" + json_string(v.port_text) +
           ",\"port_failure\":" + json_string(v.port_failure) + ",\"watchdog\":" + json_string(v.watchdog) +
           ",\"log_error\":" + json_string(v.log_error) + ",\"unwired\":" + unwired_json(v) + "}";
}

std::vector<Message> discovery_messages(const std::string& base, const std::string& prefix, bool allow_stop,
                                        const std::string& configuration_url) {
    // The node id stands both in the device identifiers, which group all the entities under one
    // device, and in each topic and unique_id.
    const std::string node = node_id(base);
    const std::string device = "\"device\":{\"identifiers\":[" + json_string(node) +
                               "],\"name\":\"Тарновит\",\"model\":\"Тарновит\",\"manufacturer\":\"Тарновит\","
                               "\"sw_version\":" + json_string(TARNOVIT_VERSION) +
                               (configuration_url.empty() ? "" : ",\"configuration_url\":" + json_string(configuration_url)) +
                               "}";
    const std::string common = "\"availability_topic\":" + json_string(base + "/availability") +
                               ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"," + device;
    // Joins an entity's own fields with the shared ones; the body must neither begin nor end with
    // a comma. For base "tarnovit/pi", prefix "homeassistant" and the sensor "tank", the topic is
    // homeassistant/sensor/tarnovit_pi/tank/config and the unique_id tarnovit_pi_tank.
    auto entity = [&](const char* component, const std::string& object, const std::string& body) {
        return Message{prefix + "/" + component + "/" + node + "/" + object + "/config",
                       "{" + body + ",\"unique_id\":" + json_string(node + "_" + object) + "," + common + "}"};
    };
    const std::string state_topic = "\"state_topic\":" + json_string(base + "/state");
    const std::string attributes = ",\"json_attributes_topic\":" + json_string(base + "/attributes");
    // Opens the body of every entity that reads the state JSON. The button has no state and writes
    // its name itself.
    auto named = [&](const std::string& name) { return "\"name\":" + json_string(name) + "," + state_topic; };
    std::vector<Message> out;
    // row.key serves as object id and as JSON key, and state_json walks the same table, so a row
    // added there gets its value and its entity together.
    for (const ReadingRow& row : kReadingRows)
        out.push_back(entity("sensor", row.key,
                             named(row.name) + template_field("value_template", number_template({"readings", row.key, "value"})) +
                                 ",\"device_class\":\"temperature\",\"unit_of_measurement\":\"°C\","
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
    const std::string on_off_payloads = ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
    // b.field must be a top-level key of the state JSON, and b.on and b.off the words written
    // there. A third word would show as unknown, not as OFF.
    for (const Binary& b : binaries)
        out.push_back(entity("binary_sensor", b.object,
                             named(b.name) +
                                 template_field("value_template", choice_template({b.field}, {{b.on, "ON"}, {b.off, "OFF"}})) +
                                 on_off_payloads + ",\"device_class\":\"" + b.device_class + "\""));

    // Added to the entities above, never in their place: what a user alarms on.
    auto problem = [&](const std::string& object, const std::string& name, const std::string& tmpl, bool with_attributes) {
        out.push_back(entity("binary_sensor", object,
                             named(name) + template_field("value_template", tmpl) + on_off_payloads +
                                 ",\"device_class\":\"problem\"" + (with_attributes ? attributes : "")));
    };
    problem("output_failure", "Отказ выхода", false_is_on_template({"driver", "delivered"}), true);
    problem("logger_failure", "Отказ логгера", any_template({{"watchdog"}, {"log_error"}}), true);
    // The state "none", a row that has read nothing yet, matches no word here, so its entity stays
    // unknown until the first reading instead of reporting that all is well.
    for (const ReadingRow& row : kReadingRows)
        problem(std::string(row.key) + "_failure", std::string("Отказ датчика: ") + row.name,
                choice_template({"readings", row.key, "state"}, {{"failed", "ON"}, {"ok", "OFF"}, {"inactive", "OFF"}}),
                false);
    problem("unwired", "Защита не подключена", any_template({{"unwired"}}), true);
    struct Threshold {
        const char* key;
        const char* name;
    };
    constexpr Threshold thresholds[] = {
        {"dephlegmator", "Порог дефлегматора"},     {"packing", "Порог насадки"},
        {"tank_end", "Конец перегонки по баку"},     {"condenser_stop", "Остановка по холодильнику"},
        {"cooling_on", "Включение охлаждения"},      {"emergency", "Аварийный порог"},
    };
    // The prefix is needed because "dephlegmator" and "packing" are also keys of the reading
    // sensors; without it both would get the same topic and unique_id, and one config would
    // replace the other.
    for (const Threshold& t : thresholds)
        out.push_back(entity("sensor", std::string("threshold_") + t.key,
                             named(t.name) + template_field("value_template", number_template({"thresholds", t.key})) +
                                 ",\"device_class\":\"temperature\",\"unit_of_measurement\":\"°C\","
                                 "\"entity_category\":\"diagnostic\""));
    // An enum sensor may only take states from its options, so the words in the template and the
    // options list have to be changed together.
    out.push_back(entity("sensor", "mode",
                         named("Режим отбора") +
                             template_field("value_template",
                                            choice_template({"mode"}, {{"liquid", "liquid"}, {"vapour", "vapour"},
                                                                       {"pwm", "pwm"}, {"none", "none"}})) +
                             ",\"device_class\":\"enum\",\"options\":[\"liquid\",\"vapour\",\"pwm\",\"none\"]"));
    // The state is the short rule name. The full reason reaches Home Assistant through the
    // attributes topic, where its length does no harm.
    out.push_back(entity("sensor", "decision",
                         named("Последнее решение") + template_field("value_template", text_template({"decision", "rule"})) +
                             attributes + ",\"icon\":\"mdi:message-text\""));
    // The button comes last: an empty retained config removes one published before.
    Message button = entity("button", "stop",
                            "\"name\":\"Стоп системы\",\"command_topic\":" + json_string(base + "/cmd/stop") +
                                ",\"payload_press\":\"STOP\",\"icon\":\"mdi:stop-circle\"");
    // Only the payload is emptied. The topic stays in the list, so the removal is sent to the very
    // place where the button had been published.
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
    // The limit counts output bytes and is tested before each character. With max at 64, an escape
    // begun at 63 bytes ends at 67, and the closing dots come on top.
    while (i < text.size() && out.size() < max) {
        const auto ch = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, as \x5c. Otherwise a text holding the four characters \x0a
        // could not be told from an escaped line feed.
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
        // The length test comes first, so a sequence cut off at the end of the text fails here
        // before the loop reads past it.
        bool ok = len > 0 && i + len <= text.size();
        for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        // The second byte decides two cases: after E0 a value below A0 is an overlong form, and
        // after ED a value from A0 up is a surrogate. ED A0 80, which would be U+D800, comes out
        // as \xed\xa0\x80.
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(ch == 0xe0 && c1 < 0xa0) && !(ch == 0xed && c1 >= 0xa0);
        }
        // After F0 a second byte below 90 is again an overlong form; after F4 one from 90 up would
        // lie beyond U+10FFFF.
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(ch == 0xf0 && c1 < 0x90) && !(ch == 0xf4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(text.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            // Moves on by one byte only, so what follows a bad lead byte is judged afresh: C3
            // followed by the letter A gives \xc3A, and the A is not lost.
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
    // substr shortens its length to what is there, so a topic shorter than the prefix just
    // compares unequal. Past this test the topic is at least as long as the prefix, which the next
    // substr needs.
    if (topic.substr(0, prefix.size()) != prefix) return out;  // not ours: the subscription never gives it
    const std::string_view name = topic.substr(prefix.size());
    // The answer is published under BASE/cmd/ and matches the subscription BASE/cmd/+, so it comes
    // back here. Answering it would start an endless exchange of answers.
    if (name == "result") return out;  // our own answers
    auto answer = [&](const char* result, const std::string& reason) {
        // The command name is outside text and goes through printable as well as json_string; the
        // result word is a constant of this function and goes in as it is.
        out.answer = "{\"command\":" + json_string(printable(name)) + ",\"result\":\"" + result +
                     "\",\"reason\":" + json_string(reason) + "}";
    };
    const std::string shown = "команда MQTT \"" + printable(name) + "\" (\"" + printable(payload) + "\")";
    // Only the last part of the topic is compared, with its case: "Stop" or an empty name ends
    // here whatever the payload.
    if (name != "stop") {
        out.action = CommandAction::Ignored;
        answer("ignored", "unknown command: only stop is accepted");
        out.log = shown + " не выполнена: принимается только stop";
        return out;
    }
    // Tested before the payload and the permission, so a stored STOP is ignored even where remote
    // stop is allowed. The broker would deliver it again at every new subscription.
    if (retained) {
        out.action = CommandAction::Ignored;
        answer("ignored", "retained command: send it without the retain flag");
        out.log = shown + " не выполнена: сохранённое (retained) сообщение, а не команда сейчас";
        return out;
    }
    // Home Assistant's button sends what its discovery names ("STOP"), or its default "PRESS".
    std::string word;
    // Raises ASCII letters only and leaves other bytes alone. After the trimming below, " stop"
    // with a line feed becomes "STOP", while "stop now" stays a different word and is ignored.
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
    // Comes last, so Refused means a genuine, current stop request that only the setting held
    // back; a wrong payload is answered as ignored with or without the permission.
    if (!allow_stop) {
        out.action = CommandAction::Refused;
        answer("refused", "remote stop is not allowed on this controller (--mqtt-allow-stop)");
        out.log = shown + " отклонена: удалённая остановка не разрешена (--mqtt-allow-stop)";
        return out;
    }
    // Nothing has been stopped at this point: the caller must run the stop when it sees this
    // action, and the answer already says "accepted".
    out.action = CommandAction::Stop;
    answer("accepted", "the system stops as the operator's stop button stops it");
    out.log = shown + ": система останавливается";
    return out;
}

} // namespace tarnovit::remote
