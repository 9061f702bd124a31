#include "app/Signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnovit::app {
namespace {

// A signal handler can reach nothing but process-wide state: the pipe's two ends.
int signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe drops the byte: a stop is already waiting to be read.
    ssize_t r = ::write(signal_pipe[1], &b, 1);
    (void)r;
    errno = saved;
}

} // namespace

const char* signal_name(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "сигнал";
    }
}

bool SignalWatcher::install(std::string& error) {
    if (signal_pipe[0] >= 0) return true;
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("не удалось создать канал для сигналов: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    return true;
}

SignalWatcher::SignalWatcher(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    if (signal_pipe[0] < 0) return;
    notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char buf[16];
        ssize_t n;
        while ((n = ::read(signal_pipe[0], buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i) on_signal_(buf[i]);
    });
}

} // namespace tarnovit::app
