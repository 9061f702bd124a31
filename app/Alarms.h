#pragma once
// The alarms of the program: the event detector on the controller, the push to the phone, and the
// window's sound, desktop notification and acknowledgement, from [alarm] and [notify] of
// tarnovit.conf. Made after the QApplication, before the controller.

#include "notify/AlarmCentre.h"
#include "notify/EventDetector.h"
#include "notify/Push.h"
#include "settings/TarnovitConf.h"

#include <functional>
#include <memory>
#include <string>

class QMainWindow;

namespace tarnovit {
class Controller;
namespace journal { class Writer; }
}

namespace tarnovit::app {

class Alarms {
public:
    // `conf_path`: the tarnovit.conf that names the command, judged as the watchdog's program is.
    Alarms(const settings::TarnovitConf& conf, std::string conf_path);
    ~Alarms();

    ControllerObserver* observer() { return &detector_; }
    void attach(const Controller* c) { detector_.attach(c); }
    void install(QMainWindow* window) { centre_.install(window); }
    // The journal's failures, told on stderr as before and raised as events.
    void watch_journal(journal::Writer& writer);
    std::function<void(const std::string&)> trace_failures();
    notify::AlarmCentre& centre() { return centre_; }

private:
    notify::AlarmConfig cfg_;
    notify::EventDetector detector_;
    notify::AlarmCentre centre_;
    std::unique_ptr<notify::Push> push_;
};

} // namespace tarnovit::app
