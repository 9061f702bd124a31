#pragma once
// The column's state as every view reports it: the page and /state.json, MQTT, the run journal
// and the replay's report all take their words and numbers from here, so no two of them can
// tell the operator different things. Derived from a snapshot (or, for the journal and the
// replay, from the state record itself); plain data, no Qt, no network.

#include "core/ControllerState.h"
#include "core/Decision.h"
#include "host/Snapshot.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnovit::host {

// One reading row of the temperature panel (1 dephlegmator, 2 packing, 3 tank, 4 condenser).
struct RowView {
    const char* key = "";       // "dephlegmator", "packing", "tank", "condenser"
    std::string name;           // its label in the window
    bool active = false;        // a sensor is assigned (the reading display is enabled)
    int sensor = 0;             // the log column it reads, 1..5
    std::string text;           // what the reading display holds
    std::optional<double> value;  // the reading in degrees; none while inactive, unread or failed
    bool failed = false;        // the reading checks refused the value it read
    bool unread = false;        // active, but no value read from the log yet
    std::string failure;        // what is wrong with an unread or failed row ("нет показания", "-127 ...")
    bool caused_stop = false;   // the last stop was decided on this row
};

// One threshold, in degrees as the controller compares it (V(i) / 10, `hot` / 10).
struct ThresholdView {
    const char* key = "";  // "dephlegmator", "packing", "tank_end", "condenser_stop", "cooling_on", "emergency"
    int row = 0;           // the reading row it belongs to, 0 for the emergency limit (every row)
    double degrees = 0;
    std::string text;      // the display's stored text (T2(i), hot1), which may differ
};

struct StateView {
    bool running = false;
    const char* system = "stopped";      // "running", "stopped"
    const char* mode = "none";           // "liquid", "vapour", "pwm", "none"
    const char* mode_text = "";
    const char* valve_control = "none";  // "auto", "manual_open", "manual_closed", "none"
    const char* valve = "unknown";       // "open", "closed", "unknown"
    const char* lift = "stopped";        // "up", "down", "stopped"
    bool cooling = false;
    bool cooling_bound = false;          // a pin carries the coil cooling role
    std::array<RowView, 5> rows{};       // 1..4
    std::array<ThresholdView, 6> thresholds{};  // V(1)..V(5), then the emergency limit
    // The decision that heads the views: the last stop while the system stands after one, else
    // the last decision.
    std::optional<Decision> headline;
    std::optional<Decision> last_stop;
    int stop_row = 0;                    // the row the last stop was decided on, 0: none
    // The port byte and whether it reached an output.
    std::uint8_t port_byte = 0;
    int port_via = 0;
    bool port_delivered = false;
    std::string port_pins;               // pins 9..2 as "0"/"1", high pin first
    std::string port_text;               // in words, once: "первый драйвер", "не передано: ..."
    std::string port_failure;            // each failing output and why; empty while the first takes it
    // The watchdog's line while it counts, restarts or was refused ("Лог не обновляется: 3 из 6"),
    // and why the log could not be read; empty when there is nothing to tell.
    std::string watchdog;
    std::string log_error;
    // Protections and outputs the operator has not wired, one standing line each.
    std::vector<std::string> unwired;
    // How old the last reading is: the controller's time since the log's reading time last
    // moved; none before the first reading. `data_stale`: older than two control ticks.
    std::optional<std::int64_t> data_age_ms;
    bool data_stale = false;
};

StateView state_view(const Snapshot& snapshot);

// The state record's part of the view (no port, decisions or age): for the journal and the replay.
StateView state_view(const ControllerState& s);

// The standing lines for what is not wired: a tank or condenser row without a sensor, a valve or
// a stop line without an output. Empty when everything is wired.
std::vector<std::string> unwired_protections(const ControllerState& s);

// The reading row (1..4) a stop decision was decided on; 0 when it was none in particular.
int stop_row(const Decision& stop);

// What a row's value is, in one word: "ok", "failed", "none" (nothing read yet), "inactive" (no sensor).
const char* reading_state(const RowView& row);

// True for the rule of a system stop.
bool is_stop_rule(const std::string& rule);

} // namespace tarnovit::host
