#pragma once
// The events worth waking someone for: every stop with its reason, lost and recovered inputs and
// outputs, the watchdog's restarts, a journal or trace that stops writing, a remote stop, and the
// two a distiller asks for (the take-off's first open valve of a run, the tank close to its
// limit). Raised once per change by the EventDetector; the sound, the desktop notification and
// the push all take the same record.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnovit::notify {

// Alarm: a stop the controller made itself, a lost input, a failing output (the heater may be
// on). Notice: the operator's own stop, recoveries and the rest.
enum class Level { Notice, Alarm };

struct Event {
    std::string kind;   // stable identifier: "stop_tank", "sensor_failed", "output_recovered", ...
    Level level = Level::Notice;
    std::string text;   // one line for the operator, Russian
    std::vector<std::pair<std::string, std::string>> values;  // what it was decided on, in order
    std::int64_t t_ms = 0;     // the controller's clock
    std::int64_t wall_ms = 0;  // Unix time in ms, 0 where the raiser has none (scenarios)

    const std::string* value(const std::string& key) const;
};

const char* level_name(Level level);  // "alarm" / "notice"

// {"kind":"...","level":"alarm","text":"...","values":{"k":"v",...},"t":123}
std::string event_json(const Event& e);
// The values as a JSON object: {"бак":"97.2","предел":"98"}.
std::string values_json(const Event& e);
// The values as one line: "бак=97.2; предел=98".
std::string values_line(const Event& e);

// Takes each event as it is raised. Called on the thread that raised it (mostly the
// controller's): it must return at once, so a slow channel queues and works elsewhere.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void raise(const Event& e) = 0;
};

} // namespace tarnovit::notify
