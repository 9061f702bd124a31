#pragma once
// What the controller's host publishes after every event, for everything that only watches: the
// window, the chart, the journal, the remote views. A snapshot is immutable once published and
// shared by pointer, so a slow reader never holds up the controller.

#include "core/ControllerState.h"
#include "core/Decision.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnovit::host {

struct Snapshot {
    std::uint64_t seq = 0;      // one more for every published event
    std::int64_t mono_ms = 0;   // the controller's clock at publication
    std::int64_t wall_ms = 0;   // Unix time in ms at publication
    ControllerState state;
    std::uint8_t port_byte = 0; // the last byte the writer built
    int port_via = 0;           // 1 or 2: the driver that took it; 0: nothing reached the port
    // Why the outputs fail: each failing slot with its reason ("первый драйвер (ftdi): ..."),
    // "; " between them. Empty while the first driver takes the byte.
    std::string port_failure;
    std::optional<Decision> last_decision;
    std::optional<Decision> last_stop;         // the last system stop's decision, if any
    std::optional<std::int64_t> data_mono_ms;  // the clock when the log's reading time last moved
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

// Called on the controller's thread after every event. It must return at once: copy the pointer
// into a queue of one's own and do the work elsewhere.
class SnapshotSink {
public:
    virtual ~SnapshotSink() = default;
    virtual void publish(const SnapshotPtr& snapshot) = 0;
};

// The one thing a remote view may ask for: the operator's stop, as the button "Стоп системы"
// runs it, with `origin` (e.g. "MQTT", "веб-страница") named in the news. Safe to call from any
// thread; the stop runs as the controller's next event.
class RemoteStop {
public:
    virtual ~RemoteStop() = default;
    virtual void request_stop(const std::string& origin) = 0;
};

} // namespace tarnovit::host
