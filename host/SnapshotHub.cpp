/*
 * Gathers the port byte and decisions reported during an event, and at its end joins them with a
 * copy of the controller's state into a numbered snapshot, which becomes the latest and goes to
 * the sinks. Gathered values persist, so an event that brings no new byte or decision repeats the
 * previous ones.
 */
#include "host/SnapshotHub.h"

#include "core/Clock.h"
#include "core/Controller.h"
#include "host/StateView.h"

#include <algorithm>
#include <ctime>

namespace tarnovit::host {
namespace {

std::int64_t wall_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace

void SnapshotHub::attach(const Controller* c) { c_ = c; }

void SnapshotHub::add_sink(SnapshotSink* sink) {
    std::lock_guard lock(mu_);
    if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
}

// Publishing holds the same lock, so once this returns no call into the sink is still running from
// another thread.
void SnapshotHub::remove_sink(SnapshotSink* sink) {
    std::lock_guard lock(mu_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

SnapshotPtr SnapshotHub::latest() const {
    std::lock_guard lock(mu_);
    return latest_;
}

void SnapshotHub::on_port_write(std::uint8_t byte, int via, const std::string&) {
    port_byte_ = byte;
    port_via_ = via;
}

void SnapshotHub::on_decision(const Decision& decision) {
    decision_ = decision;
    // Kept apart from decision_, so later ordinary decisions do not displace the last stop.
    if (is_stop_rule(decision.rule)) stop_ = decision;
}

void SnapshotHub::on_event_end() { publish_now(); }

void SnapshotHub::publish_now() {
    if (!c_) return;
    auto snap = std::make_shared<Snapshot>();
    snap->seq = ++seq_;
    snap->mono_ms = c_->services().clock->now_ms();
    snap->wall_ms = wall_ms();
    snap->state = c_->state();
    snap->port_byte = port_byte_;
    snap->port_via = port_via_;
    if (port_failure_) snap->port_failure = port_failure_();
    snap->last_decision = decision_;
    snap->last_stop = stop_;
    // The age of the data: since the reading time of the log's last line last changed.
    if (snap->state.time_log1 != log_time_) {
        log_time_ = snap->state.time_log1;
        // An emptied reading time removes the age instead of restarting it.
        data_mono_ms_ = log_time_.empty() ? std::nullopt : std::optional<std::int64_t>(snap->mono_ms);
    }
    snap->data_mono_ms = data_mono_ms_;
    SnapshotPtr shared = std::move(snap);
    // Under the lock, so that every sink sees the snapshots in their order; a sink returns at once.
    std::lock_guard lock(mu_);
    latest_ = shared;
    // The mutex is not recursive: a sink must not call latest, add_sink or remove_sink from
    // publish.
    for (SnapshotSink* sink : sinks_) sink->publish(shared);
}

} // namespace tarnovit::host
