#pragma once
// The stop image on the ways the program can end without its orderly stop, as far as the
// process can see them: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and the other
// signals whose default action ends the process, apart from SIGTERM, SIGINT and SIGHUP, which
// stop the system in order), std::terminate, a fatal Qt message, and exit() called by a library
// (the Qt platform plugin calls exit(1) when the display connection is lost). Each puts the
// precomputed stop byte on the port through the driver already open (port/LastWrite.h), says so
// on the error stream, and lets the process end as it would have ended.
//
// kill -9, a frozen machine and a power loss cannot be caught: docs/safety.md describes the
// wiring that covers them.

#include <string>

namespace tarnovit::port {
class PortDriver;
}

namespace tarnovit::app {

// Installs the handlers; once in the process's life, before the window is created. False with
// `error` when the signal stack cannot be set up.
bool install_fatal_stop(std::string& error);

// The orderly stop has put the stop image on the port: a later exit() says so instead of calling
// itself an ending without the stop. Safe from any thread (the controller's, after its final stop).
void note_stopped_in_order();

// Held by main() for the life of the drivers: arms the last write over the two slots and, when
// main() returns or unwinds, writes the stop byte unless the orderly stop has run, then disarms
// before the drivers are destroyed.
class LastWriteGuard {
public:
    LastWriteGuard(port::PortDriver* first, port::PortDriver* second);
    ~LastWriteGuard();
    LastWriteGuard(const LastWriteGuard&) = delete;
    LastWriteGuard& operator=(const LastWriteGuard&) = delete;

    // The orderly stop has left the stop image on the port.
    void stopped_in_order();

private:
    bool stopped_ = false;
};

} // namespace tarnovit::app
