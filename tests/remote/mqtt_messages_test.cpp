/*
 * Checks the texts exchanged over MQTT without any connection: state messages made from snapshots,
 * Home Assistant discovery messages, device ids and the answers to commands. Snapshots come from a
 * real controller in simulated time, and some tests then alter fields by hand to reach states that
 * are hard to bring about. The discovery templates are run against the state texts, which ties the
 * two halves together: a renamed field in the state breaks the template that reads it. Other tests
 * pin ids and topics that must stay the same between versions.
 */
#include "remote/MqttMessages.h"

#include "core/JsonText.h"
#include "tests/remote/TemplateEval.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

using namespace tarnovit;
using namespace tarnovit::remote;

namespace {

// A controller after window creation, with a tank sensor, one log line and the system started.
struct Column : test::Harness {
    // The readings are logged before the start and the tick, so the controller has values when a
    // test takes its first snapshot. The first field is the dephlegmator, the second the packing,
    // the fourth the tank.
    Column() {
        c->create();
        c->click("kub(4)");
        log({"78.9", "78.4", "", "66.25", ""});
        c->click("Start_sys_button");
        tick();
    }
    // The sequence number and the wall time are constants, so two snapshots differ only by what
    // the controller did in between.
    host::Snapshot snapshot() const {
        host::Snapshot snap;
        snap.seq = 7;
        snap.wall_ms = 1766400000000;
        snap.state = c->state();
        snap.port_byte = static_cast<std::uint8_t>(last_byte());
        snap.port_via = 1;
        return snap;
    }
    // Returns the first message on the topic. A missing one fails the test here and the empty text
    // lets it go on, so a check that expects "" cannot pass unnoticed when there was no message at
    // all.
    std::string payload(const std::vector<Message>& msgs, const std::string& topic) const {
        for (const Message& m : msgs)
            if (m.topic == topic) return m.payload;
        ADD_FAILURE() << "no message on " << topic;
        return {};
    }
};

} // namespace

TEST(MqttMessages, StateOfARunningColumn) {
    Column col;
    const auto msgs = state_messages(col.snapshot(), "tarnovit/t");
    const std::string json = col.payload(msgs, "tarnovit/t/state");
    EXPECT_NE(json.find("\"dephlegmator\":{\"name\":\"Дефлегм\",\"value\":78.9,\"active\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"packing\":{\"name\":\"Насадка\",\"value\":78.4,\"active\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"tank\":{\"name\":\"Бак\",\"value\":66.25,\"active\":true"), std::string::npos) << json;
    // No condenser sensor: the row is inactive, its reading is no reading.
    EXPECT_NE(json.find("\"condenser\":{\"name\":\"спирт на вых.\",\"value\":null,\"active\":false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"system\":\"running\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"mode\":\"liquid\",\"valve_control\":\"auto\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"time\""), std::string::npos) << "the compared form has no timestamp";
    // with_time puts the time in as the last field, just before the closing brace. It is a
    // separate step so that the text without it can be compared from one snapshot to the next.
    EXPECT_NE(with_time(json, 5).find(",\"time\":5}"), std::string::npos);

    EXPECT_EQ(col.payload(msgs, "tarnovit/t/reading/packing"), "78.4");
    // A row without a reading still gets its message, with an empty payload. In MQTT an empty
    // retained payload deletes the stored value, so no old reading stays behind.
    EXPECT_EQ(col.payload(msgs, "tarnovit/t/reading/condenser"), "");
    EXPECT_EQ(col.payload(msgs, "tarnovit/t/threshold/emergency"), "99");
    EXPECT_EQ(col.payload(msgs, "tarnovit/t/system"), "running");
    EXPECT_EQ(col.payload(msgs, "tarnovit/t/driver"), "1");
    // The news panel's CR LF become line feeds; until decisions are recorded the news stands in.
    const std::string news = col.payload(msgs, "tarnovit/t/news");
    EXPECT_EQ(news.find('\r'), std::string::npos) << news;
    // json_string does the escaping, so the expected text stays right when the news holds quotes
    // or line feeds.
    EXPECT_EQ(col.payload(msgs, "tarnovit/t/decision"), "{\"rule\":\"news\",\"reason\":" + json_string(news) + "}");
}

TEST(MqttMessages, NoReadingBeforeTheFirstTick) {
    // The bare harness and not Column, whose constructor already logs a row and ticks.
    test::Harness h;
    h.c->create();
    host::Snapshot snap;
    snap.state = h.s();
    ASSERT_EQ(snap.state.T[1], "");  // no reading before the first one
    const std::string json = state_json(snap);
    // The row is active but has no reading yet, which must give null and not a zero or an empty
    // text. "active" and "value" are independent: the condenser in the test above is inactive and
    // null.
    EXPECT_NE(json.find("\"dephlegmator\":{\"name\":\"Дефлегм\",\"value\":null,\"active\":true"), std::string::npos) << json;
    for (const Message& m : state_messages(snap, "b"))
        if (m.topic.rfind("b/reading/", 0) == 0) { EXPECT_EQ(m.payload, "") << m.topic; }
}

// One sensor fails while the others go on. The -127 must not be published as a temperature, but it
// stays readable in the state's text and failure fields, and the tank's value is untouched.
TEST(MqttMessages, AFailedSensorIsNoValueAndTheWatchdogCounts) {
    Column col;
    col.log({"-127", "78.4", "", "66.25", ""});
    col.tick();
    const auto msgs = state_messages(col.snapshot(), "b");
    EXPECT_EQ(col.payload(msgs, "b/reading/dephlegmator"), "");
    EXPECT_EQ(col.payload(msgs, "b/reading_state/dephlegmator"), "failed");
    EXPECT_EQ(col.payload(msgs, "b/reading/tank"), "66.25");
    const std::string json = col.payload(msgs, "b/state");
    EXPECT_NE(json.find("\"dephlegmator\":{\"name\":\"Дефлегм\",\"value\":null,\"active\":true,\"text\":\"-127\","
                        "\"state\":\"failed\",\"failure\":\"-127"),
              std::string::npos) << json;
    // One tick with the failed reading makes one count out of six.
    EXPECT_NE(col.payload(msgs, "b/watchdog").find("1 из 6"), std::string::npos) << col.payload(msgs, "b/watchdog");
}

TEST(MqttMessages, StoppedColumnAndTheLastDecision) {
    Column col;
    col.c->click("Stop_sys_button");
    host::Snapshot snap = col.snapshot();
    // The stop stays the headline after the working pulse's end, decided later.
    snap.last_stop = Decision{"stop_operator", "Остановлено пользователем", 4000};
    snap.last_decision = Decision{"pulse_end", "рабочий импульс окончен", 4500};
    // Index 2 is the packing. Its last text is still a good number, so the test shows that the
    // failed flag alone is enough to take the value away.
    snap.state.readings.failed[2] = true;
    // A via of 0 means that no output took the byte, while Column's snapshots say 1. It shows up
    // below as delivered false.
    snap.port_via = 0;
    const auto msgs = state_messages(snap, "b");
    EXPECT_EQ(col.payload(msgs, "b/system"), "stopped");
    EXPECT_EQ(col.payload(msgs, "b/valve"), "closed");
    EXPECT_EQ(col.payload(msgs, "b/lift"), "stopped");
    EXPECT_EQ(col.payload(msgs, "b/decision"),
              "{\"rule\":\"stop_operator\",\"reason\":\"Остановлено пользователем\",\"t_ms\":4000}");
    // The same decision as above with the row added, 0 here because the decision was made without
    // one.
    EXPECT_EQ(col.payload(msgs, "b/last_stop"),
              "{\"rule\":\"stop_operator\",\"reason\":\"Остановлено пользователем\",\"t_ms\":4000,\"row\":0}");
    // A failed reading is no value, and says so; the byte that reached no output says so.
    EXPECT_EQ(col.payload(msgs, "b/reading/packing"), "");
    EXPECT_EQ(col.payload(msgs, "b/reading_state/packing"), "failed");
    EXPECT_EQ(col.payload(msgs, "b/reading_state/dephlegmator"), "ok");
    EXPECT_EQ(col.payload(msgs, "b/reading_state/condenser"), "inactive");
    EXPECT_EQ(col.payload(msgs, "b/port_delivered"), "false");
    EXPECT_NE(col.payload(msgs, "b/state").find("\"delivered\":false"), std::string::npos);
    EXPECT_NE(col.payload(msgs, "b/unwired").find("Нет датчика холодильника: остановки по воде"), std::string::npos)
        << col.payload(msgs, "b/unwired");
    EXPECT_NE(col.payload(msgs, "b/news").find("СИСТЕМА ОСТАНОВЛЕНА\nОстановлено пользователем"), std::string::npos);

    // Equal states give equal texts: what the publisher compares to send only changes.
    host::Snapshot later = snap;
    later.seq += 10;
    later.wall_ms += 5000;
    later.mono_ms += 5000;
    EXPECT_EQ(state_json(snap), state_json(later));
}

TEST(MqttMessages, DiscoveryNamesTheDeviceAndOffersTheStopOnlyWhenAllowed) {
    const auto without = discovery_messages("tarnovit/kolonna-1", "homeassistant", false);
    const auto with = discovery_messages("tarnovit/kolonna-1", "homeassistant", true);
    // Both lists have the same length, because the button's message is present either way and only
    // its payload differs. Leaving the message out would not remove a button that the broker still
    // holds.
    ASSERT_EQ(without.size(), with.size());
    int sensors = 0, binaries = 0;
    for (const Message& m : with) {
        EXPECT_TRUE(m.retain);
        EXPECT_NE(m.payload.find("\"device\":{\"identifiers\":[\"tarnovit_kolonna-1\"],\"name\":\"Тарновит\""),
                  std::string::npos) << m.topic;
        EXPECT_NE(m.payload.find("\"availability_topic\":\"tarnovit/kolonna-1/availability\""), std::string::npos);
        // The comparison gives 0 or 1, so the sum counts the topics that start with this prefix.
        sensors += m.topic.rfind("homeassistant/sensor/tarnovit_kolonna-1/", 0) == 0;
        binaries += m.topic.rfind("homeassistant/binary_sensor/tarnovit_kolonna-1/", 0) == 0;
    }
    // Four readings, six thresholds, the mode and the last decision; the valve, cooling, system
    // and six problems (output, logger, four sensors, missing protection).
    EXPECT_EQ(sensors, 12);
    EXPECT_EQ(binaries, 10);
    // The test relies on the button being the last message of the list. Discovery entries for new
    // entities have to go before it.
    const Message& button = with.back();
    EXPECT_EQ(button.topic, "homeassistant/button/tarnovit_kolonna-1/stop/config");
    EXPECT_NE(button.payload.find("\"name\":\"Стоп системы\",\"command_topic\":\"tarnovit/kolonna-1/cmd/stop\""),
              std::string::npos) << button.payload;
    // Not allowed: an empty retained config removes a button published before.
    EXPECT_EQ(without.back().topic, button.topic);
    EXPECT_EQ(without.back().payload, "");
    EXPECT_TRUE(without.back().retain);
}

// Every template of every discovery message, rendered as Home Assistant renders it against
// the states we publish and against states it cannot know: each gives a value its entity takes
// or None, never a template error or a wrong value.
TEST(MqttMessages, DiscoveryTemplatesRenderAKnownValueOrNone) {
    using test::tmpl::Value;
    // The three real states come from one controller, one after another: running, then with a
    // failed sensor, then stopped. Each snapshot has to be taken before the next step changes the
    // controller.
    Column col;
    const host::Snapshot running = col.snapshot();
    col.log({"-127", "78.4", "", "66.25", ""});
    // This one tick is enough for two problems in the table below: the dephlegmator's own failure
    // and the logger's, while the packing stays without one.
    col.tick();
    const host::Snapshot failing = col.snapshot();
    col.c->click("Stop_sys_button");
    col.tick();
    host::Snapshot stopped = col.snapshot();
    // Set by hand: the byte reached no output, and there is a reason for the user to read. The
    // output_failure entity must turn ON from this.
    stopped.port_via = 0;
    stopped.port_failure = "первый драйвер: нет устройства";
    struct State {
        const char* label;
        std::string payload;
        bool all_none;  // nothing in it is known: every template renders None
    };
    // The first state carries the time and the others do not, so templates are tried with and
    // without it. "offline" stands for a payload that is not JSON. The last state is valid JSON
    // with words the templates do not know, where a guess would be worse than None.
    const State states[] = {
        {"running", with_time(state_json(running), 1), false},
        {"failing sensor", state_json(failing), false},
        {"stopped, byte not delivered", state_json(stopped), false},
        {"empty object", "{}", true},
        {"no JSON", "offline", true},
        {"unknown words", "{\"valve\":\"unknown\",\"mode\":\"turbo\",\"readings\":{\"tank\":{\"value\":null,\"state\":\"none\"}},"
                          "\"driver\":{\"delivered\":\"yes\"},\"watchdog\":\"\",\"decision\":{\"rule\":\"\"}}",
         false},
    };
    // What the entities show, by object id; states not named here are only checked for validity.
    const std::map<std::pair<std::string, std::string>, std::string> expected = {
        {{"running", "packing"}, "78.4"},         {{"running", "tank"}, "66.25"},
        {{"running", "condenser"}, "None"},       {{"running", "system"}, "ON"},
        {{"running", "cooling"}, "OFF"},          {{"running", "mode"}, "liquid"},
        {{"running", "output_failure"}, "OFF"},   {{"running", "logger_failure"}, "OFF"},
        {{"running", "dephlegmator_failure"}, "OFF"}, {{"running", "condenser_failure"}, "OFF"},
        {{"running", "unwired"}, "ON"},           {{"running", "threshold_emergency"}, "99"},
        {{"running", "decision"}, "news"},
        {{"failing sensor", "dephlegmator"}, "None"}, {{"failing sensor", "dephlegmator_failure"}, "ON"},
        {{"failing sensor", "packing_failure"}, "OFF"}, {{"failing sensor", "logger_failure"}, "ON"},
        {{"stopped, byte not delivered", "system"}, "OFF"},
        {{"stopped, byte not delivered", "output_failure"}, "ON"},
        {{"stopped, byte not delivered", "valve"}, "OFF"},
        {{"unknown words", "valve"}, "None"},     {{"unknown words", "mode"}, "None"},
        {{"unknown words", "tank"}, "None"},      {{"unknown words", "tank_failure"}, "None"},
        {{"unknown words", "output_failure"}, "None"}, {{"unknown words", "logger_failure"}, "None"},
        {{"unknown words", "decision"}, "None"},
    };
    // Pairs from the expected table that were really compared. A pair whose entity does not exist
    // is never looked up, and only the count at the end reveals that.
    std::set<std::pair<std::string, std::string>> seen;
    const std::string base = "tarnovit/t";
    const auto configs = discovery_messages(base, "homeassistant", true, "http://192.0.2.7:8080/");
    for (const Message& m : configs) {
        const Value config = test::tmpl::parse_json(m.payload);
        ASSERT_EQ(config.kind, Value::Dict) << m.topic;
        // "homeassistant/" is 14 characters long, so the component starts at 14 and runs to the
        // next slash. In homeassistant/sensor/tarnovit_t/packing/config that slash is at 20, which
        // leaves the 6 characters "sensor".
        const std::string component = m.topic.substr(14, m.topic.find('/', 14) - 14);
        // Cuts the device id and its underscore from the front: tarnovit_t_packing becomes
        // "packing", the name used in the expected table.
        const std::string object = config.find("unique_id")->s.substr(std::string("tarnovit_t_").size());
        const Value* device = config.find("device");
        ASSERT_TRUE(device && device->find("sw_version")) << m.topic;
        EXPECT_EQ(device->find("sw_version")->s, TARNOVIT_VERSION);
        ASSERT_TRUE(device->find("configuration_url")) << m.topic;
        EXPECT_EQ(device->find("configuration_url")->s, "http://192.0.2.7:8080/");
        // Not all entities have attributes, but those that do must point to the one topic that is
        // published.
        if (const Value* a = config.find("json_attributes_topic")) {
            EXPECT_EQ(a->s, base + "/attributes") << m.topic;
        }
        for (std::size_t k = 0; k < config.keys.size(); ++k) {
            const std::string& key = config.keys[k];
            // Picks the keys that end in "_template", which is 9 characters. The length is tested
            // first, because for a shorter key size() - 9 would wrap around to a huge position.
            if (key.size() < 9 || key.compare(key.size() - 9, 9, "_template") != 0) continue;
            for (const State& st : states) {
                const std::string where = m.topic + " " + key + " on " + st.label;
                // Text that does not start with a brace is not parsed. The template gets a default
                // Value in its place, as it has to cope with a payload that is not JSON.
                const Value json = st.payload.front() == '{' ? test::tmpl::parse_json(st.payload) : Value{};
                std::string out;
                try {
                    out = test::tmpl::render(config.items[k].s, json);
                } catch (const std::exception& e) {
                    // A template error is recorded with its topic and state, and the loop goes on,
                    // so one run shows all the broken pairs.
                    ADD_FAILURE() << where << ": " << e.what();
                    continue;
                }
                if (st.all_none) {
                    EXPECT_EQ(out, "None") << where;
                }
                if (const auto e = expected.find({st.label, object}); e != expected.end()) {
                    EXPECT_EQ(out, e->second) << where;
                    seen.insert(e->first);
                }
                // None means unknown and suits any kind of entity. What follows is for real
                // values, checked by what the entity says about itself: its two payloads, its list
                // of options, its unit, or else plain text.
                if (out == "None") continue;
                if (component == "binary_sensor") {
                    EXPECT_TRUE(out == config.find("payload_on")->s || out == config.find("payload_off")->s) << where << ": " << out;
                } else if (const Value* options = config.find("options")) {
                    EXPECT_TRUE(std::any_of(options->items.begin(), options->items.end(), [&](const Value& o) { return o.s == out; }))
                        << where << ": " << out;
                } else if (config.find("unit_of_measurement")) {
                    std::size_t used = 0;
                    EXPECT_NO_THROW((void)std::stod(out, &used)) << where << ": " << out;
                    // stod stops at the first character that is not part of a number, so "78.4x"
                    // would pass with used at 4. Comparing with the length demands that the whole
                    // text is a number.
                    EXPECT_EQ(used, out.size()) << where << ": " << out;
                } else {
                    // Home Assistant does not accept a state longer than 255 characters. The full
                    // news and decision therefore travel as attributes, checked at the end of this
                    // test.
                    EXPECT_TRUE(!out.empty() && out.size() <= 255) << where << ": " << out;
                }
            }
        }
    }
    // Fails when an entity in the table was renamed or dropped, or when a label in the table
    // matches no state.
    EXPECT_EQ(seen.size(), expected.size()) << "an expected entity is missing";

    // The attributes the entities point to: the news and the decision, whatever their length.
    const Value attributes = test::tmpl::parse_json(col.payload(state_messages(stopped, base), base + "/attributes"));
    // ASSERT, because find gives a null pointer for a missing key and the next lines follow these
    // pointers.
    ASSERT_TRUE(attributes.find("news") && attributes.find("decision") && attributes.find("port_failure"));
    EXPECT_NE(attributes.find("news")->s.find("СИСТЕМА ОСТАНОВЛЕНА"), std::string::npos);
    EXPECT_EQ(attributes.find("port_failure")->s, "первый драйвер: нет устройства");
    EXPECT_FALSE(attributes.find("unwired")->items.empty());
}

TEST(MqttMessages, DiscoveryKeepsTheEntitiesOfEarlierVersions) {
    // Home Assistant keys its entities on these: a renamed one would come back as a new entity.
    const char* const kept[][2] = {
        {"sensor", "dephlegmator"}, {"sensor", "packing"},      {"sensor", "tank"},   {"sensor", "condenser"},
        {"binary_sensor", "valve"}, {"binary_sensor", "cooling"}, {"binary_sensor", "system"}, {"button", "stop"},
    };
    // Called without a page address, unlike the test above, so the link to the page must be left
    // out completely.
    const auto msgs = discovery_messages("tarnovit/kolonna-1", "homeassistant", true);
    std::set<std::string> ids;
    for (const Message& m : msgs) {
        const std::size_t at = m.payload.find("\"unique_id\":\"");
        ASSERT_NE(at, std::string::npos) << m.topic;
        // The searched text is 13 characters long, so at + 13 is the first character of the id and
        // the next quote ends it. The key stays in the cut text, which does no harm since it is
        // the same each time. insert reports false for an id that was already there.
        EXPECT_TRUE(ids.insert(m.payload.substr(at, m.payload.find('"', at + 13) - at)).second) << m.topic;
        // Without the page no link to it.
        EXPECT_EQ(m.payload.find("configuration_url"), std::string::npos) << m.topic;
    }
    for (const auto& [component, object] : kept) {
        const std::string topic = std::string("homeassistant/") + component + "/tarnovit_kolonna-1/" + object + "/config";
        const auto m = std::find_if(msgs.begin(), msgs.end(), [&](const Message& x) { return x.topic == topic; });
        ASSERT_NE(m, msgs.end()) << topic;
        // The id in the payload is checked besides the topic, since either one could change
        // without the other.
        EXPECT_NE(m->payload.find(std::string("\"unique_id\":\"tarnovit_kolonna-1_") + object + "\""), std::string::npos) << topic;
    }
}

TEST(MqttMessages, DistinctTopicsGetDistinctDeviceIds) {
    // Topics that differ only in letters beyond ASCII, or in '_' against '/', once met in one
    // id and the second column overwrote the first's entities.
    const std::vector<std::string> topics = {"tarnovit/колонна", "tarnovit/бражник", "tarnovit/kolonna_1",
                                             "tarnovit_kolonna/1", "tarnovit/kolonna/1", "tarnovit/kolonna-1",
                                             "tarnovit/kolonna_1__0000000000000000"};
    std::set<std::string> ids;
    for (const std::string& t : topics) {
        const std::string id = node_id(t);
        // The cast matters: a char with the high bit set may be negative, and isalnum is undefined
        // for such values. A non-ASCII byte left in the id has to fail this check and not upset
        // it.
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }))
            << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), topics.size());
    // A topic of ASCII letters, digits, '-' and '/' keeps the id it had: its entities survive.
    EXPECT_EQ(node_id("tarnovit/kolonna-1"), "tarnovit_kolonna-1");
    // Only the slashes change here, each into '_'. This plain form is unique because a topic with
    // an '_' of its own gets a hash added.
    EXPECT_EQ(node_id("tarnovit/dacha/2"), "tarnovit_dacha_2");
    // The hashed form must never change between versions either: Home Assistant keys on it.
    EXPECT_EQ(node_id("tarnovit/колонна"), "tarnovit_________________00f9a0d8044b95ac");
}

// Calls handle_command directly with the base topic, the received message and the two flags.
// Nothing is stopped here: the result says what should be done, what to answer and what to log.
TEST(MqttMessages, Commands) {
    struct Case {
        const char* label;
        std::string topic;
        std::string payload;
        bool retained;
        bool allow;
        CommandAction action;
        const char* result;  // in the answer; "" for no answer
    };
    const std::string b = "tarnovit/x";
    // A stop needs the exact topic, a known word, no retain flag and the permission. Case and
    // surrounding blanks do not matter, so " press\n" counts. The answer topic lies under cmd/ as
    // well and gives None, or the program would go on answering itself. "tarnovit/xx/cmd/stop"
    // begins with the base but belongs to another controller, so the slash after the base has to
    // be checked.
    const Case cases[] = {
        {"stop, allowed", b + "/cmd/stop", "STOP", false, true, CommandAction::Stop, "accepted"},
        {"empty payload clears a retained stop", b + "/cmd/stop", "", false, true, CommandAction::Ignored, "ignored"},
        {"button press", b + "/cmd/stop", " press\n", false, true, CommandAction::Stop, "accepted"},
        {"stop, not allowed", b + "/cmd/stop", "STOP", false, false, CommandAction::Refused, "refused"},
        {"retained stop", b + "/cmd/stop", "STOP", true, true, CommandAction::Ignored, "ignored"},
        {"other payload", b + "/cmd/stop", "START", false, true, CommandAction::Ignored, "ignored"},
        {"start", b + "/cmd/start", "", false, true, CommandAction::Ignored, "ignored"},
        {"valve", b + "/cmd/valve", "open", false, true, CommandAction::Ignored, "ignored"},
        {"setting", b + "/cmd/set", "V(1)=990", false, true, CommandAction::Ignored, "ignored"},
        {"our own answer", b + "/cmd/result", "{}", false, true, CommandAction::None, ""},
        {"another controller", "tarnovit/y/cmd/stop", "STOP", false, true, CommandAction::None, ""},
        {"prefix of the base", b + "x/cmd/stop", "STOP", false, true, CommandAction::None, ""},
    };
    for (const Case& c : cases) {
        const CommandOutcome out = handle_command(b, c.topic, c.payload, c.retained, c.allow);
        EXPECT_EQ(out.action, c.action) << c.label;
        // A command that was understood or turned down gets an answer and a log line. A message
        // meant for someone else gets neither.
        if (*c.result) {
            EXPECT_NE(out.answer.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos) << c.label << ": " << out.answer;
            EXPECT_FALSE(out.log.empty()) << c.label;
        } else {
            EXPECT_TRUE(out.answer.empty() && out.log.empty()) << c.label;
        }
    }
    // The user who is refused finds the option to switch on in the log line.
    EXPECT_NE(handle_command(b, b + "/cmd/stop", "stop", false, false).log.find("--mqtt-allow-stop"), std::string::npos);
}

// Topics and payloads come from outside, and a line feed in them could otherwise look like a
// separate log entry. Control characters and bytes that are not valid UTF-8 turn into \x and two
// hex digits, while valid text beyond ASCII stays readable.
TEST(MqttMessages, OutsideTextInALogLineStaysOneLine) {
    EXPECT_EQ(printable("stop"), "stop");
    EXPECT_EQ(printable("стоп"), "стоп");
    EXPECT_EQ(printable("a\nb\r\x1b[2J"), "a\\x0ab\\x0d\\x1b[2J");
    EXPECT_EQ(printable("\xd0"), "\\xd0");              // a cut UTF-8 sequence
    EXPECT_EQ(printable("\xed\xa0\x80"), "\\xed\\xa0\\x80");  // a surrogate
    // The second argument limits the length: 100 characters are cut to 10, and the dots show that
    // something is missing.
    EXPECT_EQ(printable(std::string(100, 'x'), 10), std::string(10, 'x') + "...");
    // Puts a line feed into the command's name and into its payload, as both may end up in the log
    // line.
    const CommandOutcome out = handle_command("b", "b/cmd/x\ny", std::string("\x01\n", 2), false, true);
    EXPECT_EQ(out.log.find('\n'), std::string::npos) << out.log;
}
