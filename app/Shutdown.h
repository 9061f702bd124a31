#pragma once
// The end of the program. However it ends on purpose (the window closed, SIGTERM, SIGINT,
// SIGHUP), the system is stopped first, so that the outputs are not left with the take-off valve
// open and the stop line released by a controller that is gone: the port keeps the last byte.

#include <functional>
#include <string>

namespace tarnovit::host {
class ControllerThread;
}

namespace tarnovit::ui {
class MainWindow;
class MessageBoxSink;
}

namespace tarnovit::app {

class Shutdown {
public:
    Shutdown(host::ControllerThread& host, ui::MainWindow& w, ui::MessageBoxSink& sink)
        : host_(host), w_(w), sink_(sink) {}

    // Stops the system as the controller's next event and shuts its host, so that nothing moves
    // the outputs after it; then `on_finished` runs on the window's thread, the window showing
    // the stop. Called on the window's thread.
    // `unattended`: nobody may be at the window (a signal), so a driver message is written to the
    // error stream instead of waiting for its OK, and a box already open is confirmed.
    void request(const std::string& reason, bool unattended);
    bool requested() const { return requested_; }
    bool finished() const { return finished_; }

    std::function<void()> on_finished;

private:
    void finish();

    host::ControllerThread& host_;
    ui::MainWindow& w_;
    ui::MessageBoxSink& sink_;
    bool requested_ = false;
    bool finished_ = false;
};

} // namespace tarnovit::app
