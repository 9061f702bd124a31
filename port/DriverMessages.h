#pragma once
// The driver messages as the operator is told them. The port writer asks for its messages at
// every failed write, up to two for one write; told like that, a column on a missing relay board
// raises a box every tick. This gate sits between the writer and the box: the texts one write
// raises become one message, shown when the failure has changed (the first failure, a new
// reason, the byte now reaching nothing, failing again after the output worked) and otherwise
// only counted. Every change is one log line; a failure that lasts adds a line with its count at
// most once a minute. Nothing here waits: the sink it passes on to returns at once.

#include "core/Services.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnovit {
class Clock;
}

namespace tarnovit::port {

class PortDriver;

class DriverMessageGate final : public MessageSink, public ControllerObserver {
public:
    // rule: "output_failed" (the failure changed), "output_failing" (the count of a lasting one),
    // "output_restored"; line: the operator's sentence.
    using Log = std::function<void(const std::string& rule, const std::string& line)>;
    static constexpr std::int64_t kCountEveryMs = 60'000;

    // `out` shows the boxes; `first`, `second` are the writer's two slots (for their reasons;
    // nullptr counts as an empty slot). On the controller's thread, like the writer.
    DriverMessageGate(MessageSink& out, const PortDriver* first, const PortDriver* second, const Clock& clock,
                      Log log = {});

    // A driver message is kept until its write ends (on_port_write); any other passes on at once.
    void show(const std::string& text) override;
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override;

    // Why the outputs fail since the last write: each failing slot with its reason, "; " between
    // them; empty while the first driver takes the byte.
    const std::string& failure() const { return failure_; }
    // Messages passed on as boxes, and failed writes only counted since the last line that told.
    int shown() const { return shown_; }
    int untold() const { return untold_; }

private:
    void tell(const std::string& rule, const std::string& line);

    MessageSink& out_;
    const PortDriver* first_;
    const PortDriver* second_;
    const Clock& clock_;
    Log log_;
    std::vector<std::string> pending_;  // the driver messages of the write under way
    std::string second_reason_;         // the second slot's reason when it last failed; "" if it worked
    std::string failure_;               // the failure in force, as failure() tells it
    std::string key_;                   // what a change of the failure is judged by
    int shown_ = 0;
    int untold_ = 0;
    std::int64_t told_at_ = 0;
};

} // namespace tarnovit::port
