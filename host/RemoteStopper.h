#pragma once
// The remote views' stop: the operator's "Стоп системы", run as the controller's next event by
// whatever delivers the controller's events, with a news line that names who asked.

#include "host/Snapshot.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tarnovit {
class Controller;
}

namespace tarnovit::host {

using HostEvent = std::function<void(Controller&)>;
// Hands an event to the controller's host; false when the host takes no more events.
using PostEvent = std::function<bool(HostEvent)>;

// The news line added after the stop's own text, e.g. "Стоп системы: команда по сети (MQTT)".
std::string remote_stop_line(const std::string& origin);

// One event: the Click of Stop_sys_button as the operator's stop runs it, then the origin line.
void remote_stop(Controller& c, const std::string& origin);

class RemoteStopper : public RemoteStop {
public:
    explicit RemoteStopper(PostEvent post) : post_(std::move(post)) {}
    bool request_stop(const std::string& origin) override;

private:
    PostEvent post_;
    // Set while a stop is queued; the event clears it as it runs. Shared with the event, which
    // may outlive this object in the host's queue.
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace tarnovit::host
