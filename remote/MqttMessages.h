#pragma once
// What goes over MQTT, as plain data: the state of a snapshot as one JSON message plus one topic
// per value, the Home Assistant discovery messages, and the handling of a command message. No
// network here, so all of it is tested and fuzzed without a broker.
//
// Topics under BASE (tarnovit/<host name> unless configured):
//   availability              online / offline (last will)
//   state                     JSON of everything below
//   reading/<row>             reading in degrees, empty while the row is inactive, unread or failed
//   reading_state/<row>       ok, failed, none (nothing read yet), inactive (no sensor)
//   threshold/<name>          threshold in degrees, as the controller compares it
//   valve, lift, cooling, system, mode, valve_control, news, driver, port, decision
//   port_delivered            true / false: the last port byte reached an output
//   unwired                   the standing lines of what is not wired, one a line
//   last_stop                 JSON of the last stop: rule, reason, t_ms, row
//   watchdog                  the watchdog's line while it counts bad ticks, restarts or was refused
//   attributes                JSON for Home Assistant's entity attributes: news, decision,
//                             last_stop, port, port_failure, watchdog, log_error, unwired
// Every value comes from the one state view (host/StateView.h) the page and the journal use.
//   cmd/stop                  the one command (only with remote stop allowed)
//   cmd/result                the answer to every command message

#include "host/Snapshot.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::remote {

struct Message {
    std::string topic;
    std::string payload;
    bool retain = true;
};

// Rows of the temperature panel: topic name, state field of the reading, operator name.
struct ReadingRow {
    const char* key;
    int index;          // T(index)
    const char* name;   // Home Assistant entity name
};
inline constexpr ReadingRow kReadingRows[] = {
    {"dephlegmator", 1, "Дефлегматор"},
    {"packing", 2, "Насадка"},
    {"tank", 3, "Бак"},
    {"condenser", 4, "Спирт на выходе"},
};

// The state JSON without a timestamp (so that equal states give equal texts), and the same with
// "time" (Unix ms of the snapshot) added, as it is sent.
std::string state_json(const host::Snapshot& s);
std::string with_time(const std::string& json, std::int64_t wall_ms);

// BASE/state and one message per value, in a fixed order.
std::vector<Message> state_messages(const host::Snapshot& s, const std::string& base);

// BASE/attributes: what does not fit a state of 255 characters (the news, the decision's reason).
std::string attributes_json(const host::Snapshot& s);

// Discovery messages for Home Assistant under `prefix`. With remote stop not allowed, the
// button's config topic gets an empty retained payload, which removes a button published before.
// `configuration_url`: the page's address for the device block; empty when the page is off.
std::vector<Message> discovery_messages(const std::string& base, const std::string& prefix, bool allow_stop,
                                        const std::string& configuration_url = {});

// Home Assistant's node id for a base topic, distinct for distinct topics: the topic with '/'
// as '_' when it holds only ASCII letters, digits, '-' and '/'; else its letters, digits, '_'
// and '-' (others as '_'), "__" and a 64-bit hash of the topic.
std::string node_id(const std::string& base);

enum class CommandAction {
    None,     // our own answer or nothing to do: no answer, no log
    Stop,     // run the operator stop
    Refused,  // a stop while remote stop is not allowed
    Ignored,  // any other command, payload or a retained command
};

struct CommandOutcome {
    CommandAction action = CommandAction::None;
    std::string answer;  // JSON for BASE/cmd/result; empty: no answer
    std::string log;     // operator text for the log; empty: nothing to log
};

// One message received on BASE/cmd/+. `retained`: delivered from the broker's store, not sent
// now; a stale stop must never end a later run.
CommandOutcome handle_command(std::string_view base, std::string_view topic, std::string_view payload,
                              bool retained, bool allow_stop);

// Printable form of outside text for a log line: at most `max` bytes, control characters and
// invalid UTF-8 as \xNN.
std::string printable(std::string_view text, std::size_t max = 64);

} // namespace tarnovit::remote
