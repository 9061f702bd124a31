#pragma once
// Builds a Snapshot after every event of the controller and hands it to every registered sink;
// keeps the latest for whoever asks. It observes the controller (on the controller's thread);
// sinks may be added and removed, and the latest asked for, from any thread.

#include "core/Services.h"
#include "host/Snapshot.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnovit {
class Controller;
}

namespace tarnovit::host {

class SnapshotHub : public ControllerObserver {
public:
    // The controller whose state the snapshots copy; its clock gives `mono_ms`. The hub is an
    // observer in the controller's services, so it is attached once the controller exists.
    void attach(const Controller* c);

    // Asked on the controller's thread at every publication: the snapshot's `port_failure`.
    void set_port_failure(std::function<std::string()> f) { port_failure_ = std::move(f); }

    void add_sink(SnapshotSink* sink);
    void remove_sink(SnapshotSink* sink);
    // The snapshot published last; nullptr before the first event.
    SnapshotPtr latest() const;

    // Builds and publishes a snapshot now, inside an event (the end of every event does it).
    void publish_now();

    void on_port_write(std::uint8_t byte, int via, const std::string& state) override;
    void on_decision(const Decision& decision) override;
    void on_event_end() override;

private:
    const Controller* c_ = nullptr;
    // Written and read on the controller's thread only.
    std::uint8_t port_byte_ = 0;
    int port_via_ = 0;
    std::optional<Decision> decision_;
    std::optional<Decision> stop_;
    std::string log_time_;
    std::optional<std::int64_t> data_mono_ms_;
    std::function<std::string()> port_failure_;
    std::uint64_t seq_ = 0;

    mutable std::mutex mu_;  // guards sinks_ and latest_
    std::vector<SnapshotSink*> sinks_;
    SnapshotPtr latest_;
};

} // namespace tarnovit::host
