#include "app/Shutdown.h"

#include "core/Controller.h"
#include "core/StartStop.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxSink.h"

#include <QTimer>

namespace tarnovit::app {

void final_stop(Controller& c, const std::string& reason) {
    try {
        c.state().News_Tag = reason;
        system_stop(c);
    } catch (const std::exception& e) {
        c.state().News = e.what();
    } catch (...) {
        c.state().News = "Внутренняя ошибка";
    }
    // Timer5 and Timer6 end a lift move, Timer7 the working pulse; each lowers its pins and
    // writes the port.
    for (int id : {5, 6, 7})
        if (c.timers().enabled(id)) c.fire_timer(id);
}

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
