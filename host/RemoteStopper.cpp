#include "host/RemoteStopper.h"

#include "core/Controller.h"
#include "core/StartStop.h"

namespace tarnovit::host {

std::string remote_stop_line(const std::string& origin) {
    return "Стоп системы: команда по сети (" + origin + ")";
}

void remote_stop(Controller& c, const std::string& origin) {
    c.external_event([&] {
        operator_stop(c);
        c.append_news("\r\n" + remote_stop_line(origin));
    });
}

void RemoteStopper::request_stop(const std::string& origin) {
    post_([origin](Controller& c) { remote_stop(c, origin); });
}

} // namespace tarnovit::host
