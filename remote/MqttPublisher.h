#pragma once
// The MQTT publisher: a snapshot sink whose network side runs on a thread of its own. publish()
// only swaps a pointer (the latest snapshot wins), so a broker that is gone, slow or refusing
// costs the controller nothing. The thread connects, reconnects with back-off, publishes what
// changed and everything again at least every refresh period, and answers the stop command.

#include "host/Snapshot.h"
#include "remote/MqttConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tarnovit::remote {

class MqttPublisher : public host::SnapshotSink {
public:
    using Log = std::function<void(const std::string&)>;

    // `stop` may be null (nothing remote can stop then, whatever the config says). `log` receives
    // operator texts about the connection and the commands (default: stderr); it is called on the
    // publisher's thread. The configuration must have passed validate().
    MqttPublisher(MqttConfig cfg, host::RemoteStop* stop, Log log = {});
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    void publish(const host::SnapshotPtr& snapshot) override;

    const std::string& base_topic() const;
    // For status displays and tests.
    bool connected() const;
    std::uint64_t connect_attempts() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

} // namespace tarnovit::remote
