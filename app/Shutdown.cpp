#include "app/Shutdown.h"

#include "core/Controller.h"
#include "core/FinalStop.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxSink.h"

#include <QTimer>

namespace tarnovit::app {

void Shutdown::request(const std::string& reason, bool unattended) {
    if (unattended) {
        sink_.set_unattended(true);
        sink_.confirm_open();
    }
    if (requested_) return;
    requested_ = true;
    w_.host().post([this, reason] {
        final_stop(c_, reason);
        w_.refresh();
        w_.host().shut();
        finished_ = true;
        // Outside the event: the host is still unwinding its delivery loop here.
        QTimer::singleShot(0, &w_, [this] {
            if (on_finished) on_finished();
        });
    });
}

} // namespace tarnovit::app
