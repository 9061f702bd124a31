#pragma once
// Turns what the controller tells its observer into journal records: one per decision (an
// actuator event, with the port byte its write carried) and one at the end of every tick; and
// every input the controller took in into an input line (Record.h), written at once:
//   create, click, scale, text, external, launch   as the controller tells them (Services.h);
//   settings   name the settings file's path, value its bytes as the window's creation found
//              them (name empty and value the reason when it could not be read, both empty when
//              there was none);
//   line       the log line a tick read, bytes as read; name "=" and no value when it is the
//              line the tick before read (a logger slower than the tick costs a few bytes);
//   log_error  as told; both with the time the tick began.

#include "core/Decision.h"
#include "core/Services.h"
#include "journal/Record.h"
#include "journal/Writer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tarnovit {
class Controller;
}

namespace tarnovit::journal {

class Recorder : public ControllerObserver {
public:
    // Unix time in ms and the local UTC offset in seconds at that time.
    using WallClock = std::function<std::pair<std::int64_t, int>()>;
    static std::pair<std::int64_t, int> system_wall_clock();

    explicit Recorder(WallClock wall = system_wall_clock) : wall_(std::move(wall)) {}
    // The controller whose state the records show; before it, nothing is recorded.
    void attach(const Controller* c) { c_ = c; }
    void add_sink(RecordSink* sink) { sinks_.push_back(sink); }

    void on_timer(int id) override;
    void on_input(const ControllerInput& in) override;
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override;
    void on_decision(const Decision& d) override;
    void on_event_end() override;

private:
    Record snapshot(std::int64_t mono_ms, int port) const;
    void fill_state(Record& r) const;
    void emit(Record& r);
    void flush_pending(int port);
    void put_input(std::int64_t mono_ms, std::string what, std::string name, std::string value);

    WallClock wall_;
    const Controller* c_ = nullptr;
    std::vector<RecordSink*> sinks_;
    std::optional<Decision> pending_;
    std::vector<Record> events_;  // the event lines of the event under way
    bool in_tick_ = false;
    int last_port_ = 0;
    std::int64_t tick_began_ms_ = 0;
    std::optional<std::string> last_line_;  // the log line the last tick read
    // Inputs before the first port write: held, so that the journal is opened only once the
    // creation's stop image is on the port.
    std::vector<Input> held_;
    bool port_seen_ = false;
    void release_held();
};

} // namespace tarnovit::journal
