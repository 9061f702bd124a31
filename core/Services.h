#pragma once
// What the controller receives from its host: clock, port drivers, message box, program
// launcher, the settings file location, and an observer for traces.

#include "acquisition/Plausibility.h"
#include "regulation/Pressure.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnovit {

struct Decision;
class Clock;
namespace port { class PortDriver; }
namespace acquisition { class ProgramLauncher; class LogFileOps; }
namespace settings { class FileOps; }

// A message box with one OK button. show() returns at once: nothing in the controller waits for
// the operator (the host shows the box while the events go on).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const std::string& text) = 0;
};

// Something the controller took in from outside, told before it acts on it (the log line a
// tick read, after the read): what a journal keeps so that the run can be replayed as it went.
//   what       name                value
//   "create"   decimal separator   the settings code page     (the window's creation)
//   "click"    control             -
//   "scale"    scale               the value, a whole number
//   "text"     text field          the text as typed
//   "external" the host's event    its detail ("remote_stop": the origin, "final_stop": the reason)
//   "line"     -                   the log line a tick read, its bytes as read
//   "log_error" errno              the read failure's text
//   "launch"   "ok" / "failed"     the failure's text     (a logger restart)
struct ControllerInput {
    std::string what, name, value;
};

// Receives what a trace or a test wants to see; every method has an empty default.
class ControllerObserver {
public:
    virtual void on_input(const ControllerInput& /*input*/) {}
    virtual ~ControllerObserver() = default;
    virtual void on_phase(int /*phase*/) {}
    virtual void on_timer(int /*id*/) {}
    // via: 1 or 2 = the driver that wrote the byte, 0 = nothing reached the port.
    virtual void on_port_write(std::uint8_t /*byte*/, int /*via*/, const std::string& /*state*/) {}
    virtual void on_launch(const std::string& /*path*/, bool /*ok*/) {}
    // Why an actuator changed or the system stopped (or a reading was noted): delivered before
    // the port write it causes, so an observer can pair the two.
    virtual void on_decision(const Decision& /*decision*/) {}
    // After every event has run to completion (window creation, a click, a scale, a text edit,
    // a timer): the place to look at what the event changed.
    virtual void on_event_end() {}
};

// Several observers in one slot, called in the order they were added.
class ObserverList : public ControllerObserver {
public:
    void add(ControllerObserver* o) {
        if (o) list_.push_back(o);
    }
    void on_input(const ControllerInput& input) override {
        for (auto* o : list_) o->on_input(input);
    }
    void on_phase(int phase) override {
        for (auto* o : list_) o->on_phase(phase);
    }
    void on_timer(int id) override {
        for (auto* o : list_) o->on_timer(id);
    }
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override {
        for (auto* o : list_) o->on_port_write(byte, via, state);
    }
    void on_launch(const std::string& path, bool ok) override {
        for (auto* o : list_) o->on_launch(path, ok);
    }
    void on_decision(const Decision& decision) override {
        for (auto* o : list_) o->on_decision(decision);
    }
    void on_event_end() override {
        for (auto* o : list_) o->on_event_end();
    }

private:
    std::vector<ControllerObserver*> list_;
};

struct ControllerServices {
    const Clock* clock = nullptr;
    port::PortDriver* driver1 = nullptr;  // nullptr counts as a driver that always fails
    port::PortDriver* driver2 = nullptr;
    MessageSink* messages = nullptr;
    acquisition::ProgramLauncher* launcher = nullptr;
    ControllerObserver* observer = nullptr;
    char decimal_sep = '.';
    std::string settings_path = "zuduzad.log";
    std::string settings_codepage = "WINDOWS-1251";
    settings::FileOps* settings_file_ops = nullptr;  // nullptr: the real file system
    acquisition::LogFileOps* log_file_ops = nullptr;  // the log's; nullptr: the real file system
    // The user the controller runs as (the programs give their effective user id): the settings
    // file that names the program the watchdog starts must be his or root's. Not given, only
    // root's files are trusted.
    uid_t user = static_cast<uid_t>(-1);
    acquisition::PlausibilityConfig readings;        // [readings] of tarnovit.conf
    regulation::PressureConfig pressure;             // [pressure] of tarnovit.conf
    // Why "Старт системы" is refused for this run (our own settings file was not trusted, say);
    // empty: it is not.
    std::string start_refused;
    // Files of the remote views refused at start (the page's token, the MQTT password or CA
    // file), each with its reason: shown with every load's news, as the view stays off.
    std::string refused_files;
};

} // namespace tarnovit
