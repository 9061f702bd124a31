#pragma once
// SIGTERM, SIGINT and SIGHUP as events of the Qt loop: the handler only writes the signal's
// number into a pipe, whose reading end a socket notifier watches.

#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;

namespace tarnovit::app {

class SignalWatcher : public QObject {
public:
    // Installs the handlers; false with `error` when the pipe cannot be made.
    static bool install(std::string& error);

    explicit SignalWatcher(std::function<void(int)> on_signal, QObject* parent = nullptr);

private:
    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

const char* signal_name(int sig);

} // namespace tarnovit::app
