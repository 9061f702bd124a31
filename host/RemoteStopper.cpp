/*
 * Turns a stop request into one posted controller event that stops the system and then appends the
 * origin line; a shared flag keeps further requests from queueing duplicates while one waits.
 */
#include "host/RemoteStopper.h"

#include "core/Controller.h"
#include "core/StartStop.h"

namespace tarnovit::host {

std::string remote_stop_line(const std::string& origin) {
    return "Стоп системы: команда по сети (" + origin + ")";
}

void remote_stop(Controller& c, const std::string& origin) {
    c.external_event("remote_stop", origin, [&] {
        operator_stop(c);
        c.append_news("\r\n" + remote_stop_line(origin));
    });
}

bool RemoteStopper::request_stop(const std::string& origin) {
    if (pending_->exchange(true)) return false;
    const bool posted = post_([origin, pending = pending_](Controller& c) {
        // Cleared before the stop runs, so a request arriving meanwhile can queue another.
        pending->store(false);
        remote_stop(c, origin);
    });
    if (!posted) pending_->store(false);
    return posted;
}

} // namespace tarnovit::host
