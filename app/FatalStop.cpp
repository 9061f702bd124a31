#include "app/FatalStop.h"

#include "port/LastWrite.h"

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <unistd.h>

namespace tarnovit::app {
namespace {

// Every signal whose default action ends the process and that a handler can catch, apart from
// SIGTERM, SIGINT and SIGHUP (the orderly stop, app/Signals.h).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGQUIT, SIGTRAP,
                                 SIGSYS,  SIGXCPU, SIGXFSZ, SIGPIPE, SIGALRM,   SIGUSR1, SIGUSR2,
                                 SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR, SIGPOLL};

// A stack of its own, so that a stack overflow (SIGSEGV on the guard page) still gets its write.
alignas(16) char g_signal_stack[64 * 1024];

QtMessageHandler g_previous_qt_handler = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_installed{false};
// Set once the orderly stop has put the stop image on the port (any thread).
std::atomic<bool> g_stopped_in_order{false};

const char* fatal_signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGSTKFLT: return "SIGSTKFLT";
    case SIGPWR: return "SIGPWR";
    case SIGPOLL: return "SIGPOLL";
    default: return "сигнал";
    }
}

void say(const char* text) noexcept {
    ssize_t r = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)r;
}

// Writes the stop byte (once) and tells the error stream what happened. Async-signal-safe.
void last_write(const char* cause) noexcept {
    if (!port::last_write::armed()) return;
    static std::atomic<bool> told{false};
    const bool ok = port::last_write::write_stop();
    // Before the first write reached the port (a start that failed) there is nothing to tell.
    if (!ok && !port::last_write::port_written()) return;
    if (told.exchange(true)) return;
    say("tarnovit: аварийное завершение (");
    say(cause);
    say(ok ? "): на порт записан байт останова\n"
           : "): байт останова записать не удалось, открытого драйвера порта нет\n");
}

void on_fatal_signal(int sig) {
    const int saved = errno;
    last_write(fatal_signal_name(sig));
    // SA_RESETHAND has restored the default action; the signal, blocked while this handler
    // runs, ends the process as soon as the handler returns (a fault recurs at its instruction).
    ::raise(sig);
    errno = saved;
}

void on_terminate() {
    last_write("std::terminate");
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) last_write("фатальная ошибка Qt");
    if (g_previous_qt_handler) g_previous_qt_handler(type, context, text);
}

// exit() from anywhere but the end of main(): the Qt platform plugin on a lost display. When the
// orderly stop has run already (Ctrl+C under Xvfb ends the screen while the program stops), the
// stop byte goes out once more and the message says what really happened.
void on_exit() {
    if (!g_stopped_in_order.load()) {
        last_write("exit() без останова системы");
        return;
    }
    if (!port::last_write::armed()) return;
    const bool ok = port::last_write::write_stop();
    say(ok ? "tarnovit: окно закрыто извне (exit()) после останова системы; на порт ещё раз записан байт останова\n"
           : "tarnovit: окно закрыто извне (exit()) после останова системы\n");
}

} // namespace

bool install_fatal_stop(std::string& error) {
    if (g_installed.exchange(true)) return true;
    stack_t ss{};
    ss.ss_sp = g_signal_stack;
    ss.ss_size = sizeof g_signal_stack;
    if (::sigaltstack(&ss, nullptr) != 0) {
        error = std::string("не удалось задать стек для сигналов: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int sig : kFatalSignals) {
        // A signal ignored by whoever started us (SIGPIPE under some shells) stays ignored.
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
    g_previous_qt_handler = qInstallMessageHandler(on_qt_message);
    std::atexit(on_exit);
    return true;
}

LastWriteGuard::LastWriteGuard(port::PortDriver* first, port::PortDriver* second) {
    port::last_write::arm(first, second);
}

void note_stopped_in_order() { g_stopped_in_order.store(true); }

void LastWriteGuard::stopped_in_order() {
    stopped_ = true;
    note_stopped_in_order();
}

LastWriteGuard::~LastWriteGuard() {
    if (!stopped_ && !g_stopped_in_order.load()) last_write("выход без останова системы");
    port::last_write::disarm();
}

} // namespace tarnovit::app
