#include "app/Shutdown.h"

#include "app/FatalStop.h"

#include "core/Controller.h"
#include "core/FinalStop.h"
#include "host/ControllerThread.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxSink.h"

namespace tarnovit::app {

void Shutdown::request(const std::string& reason, bool unattended) {
    if (unattended) {
        sink_.set_unattended(true);
        sink_.confirm_open();
    }
    if (requested_) return;
    requested_ = true;
    const bool posted = host_.post([this, reason](Controller& c) {
        c.external_event("final_stop", reason, [&] { final_stop(c, reason); });
        note_stopped_in_order();
        host_.shut();
        QMetaObject::invokeMethod(&w_, [this] { finish(); }, Qt::QueuedConnection);
    });
    // A host that had shut already (it was never started, or it stopped) runs no more events.
    if (!posted) QMetaObject::invokeMethod(&w_, [this] { finish(); }, Qt::QueuedConnection);
}

void Shutdown::finish() {
    if (finished_) return;
    finished_ = true;
    w_.refresh();  // the stop's snapshot
    if (on_finished) on_finished();
}

} // namespace tarnovit::app
