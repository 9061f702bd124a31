#pragma once
// Watches the controller as an observer and raises each event of notify/Event.h once per change:
// a stop when its decision comes, a sensor when its read error begins or ends, an output when
// its byte stops or starts reaching the port, the watchdog's restart and a start that failed, the
// take-off's first open valve of a run, the tank within `tank_margin` degrees of its limit.
// Cheap and allocation-light: it runs on the controller's thread inside every event, and hands
// what it finds to sinks that return at once.

#include "core/Decision.h"
#include "core/Services.h"
#include "notify/Event.h"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnovit {
class Controller;
}

namespace tarnovit::notify {

struct DetectorOptions {
    std::optional<double> tank_margin;  // [alarm] tank_margin in degrees; unset: off
};

class EventDetector : public ControllerObserver {
public:
    explicit EventDetector(DetectorOptions options = {}) : opt_(options) {}
    void attach(const Controller* c) { c_ = c; }
    void add_sink(EventSink* sink);
    void set_options(DetectorOptions options) { opt_ = options; }

    // Events from around the controller (the journal, the trace file), from any thread.
    void raise(Event e);

    void on_timer(int id) override;
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override;
    void on_launch(const std::string& path, bool ok) override;
    void on_decision(const Decision& d) override;
    void on_event_end() override;

private:
    Event make(std::string kind, Level level, std::string text) const;
    void add_readings(Event& e) const;
    void sensors();
    void tank();

    DetectorOptions opt_;
    const Controller* c_ = nullptr;
    std::mutex sinks_mu_;  // raise() may come from another thread
    std::vector<EventSink*> sinks_;

    // The controller's thread only.
    bool ticked_ = false;                    // this event ran the control tick
    std::optional<Decision> stop_;           // a stop decided in this event, told at its end
    std::optional<std::string> failed_launch_;
    std::array<bool, 5> sensor_bad_{};       // rows 1..4 at the last tick
    bool output_failed_ = false;
    std::string output_state_;
    bool valve_opened_ = false;              // in this run
    bool tank_told_ = false;                 // in this run
};

} // namespace tarnovit::notify
