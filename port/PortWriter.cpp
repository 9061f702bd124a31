/*
 * Sends the eight image pins to the port as one byte. LPT_set() tries the first driver at every
 * call; the second gets the byte only when the first fails while Form1_Tag is "1". Messages reach
 * the sink before the observer hears of the write, and DriverMessageGate relies on that order.
 */
#include "port/PortWriter.h"

#include "core/Controller.h"
#include "port/PortDriver.h"

namespace tarnovit::port {
namespace {

// An exception counts as a refused write, so LPT_set() still updates the tag and reports.
bool try_write(PortDriver* driver, std::uint8_t byte) {
    if (!driver) return false;
    try {
        return driver->write(kPortAddress, byte);
    } catch (...) {
        return false;
    }
}

void show(Controller& c, const char* second_line) {
    if (MessageSink* sink = c.services().messages) sink->show(std::string("LPT driver error\r\n") + second_line);
}

} // namespace

std::string pins_text(std::uint8_t byte) {
    // Bit 0 comes first, the reverse of usual binary notation: 34 (bits 1 and 5) gives "01000100".
    std::string t;
    for (int i = 0; i < 8; ++i) t += (byte >> i) & 1 ? '1' : '0';
    return t;
}

std::uint8_t port_byte(const ControllerState& s) {
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i)
        if (s.pin[i] == "1") byte |= 1u << i;
    return static_cast<std::uint8_t>(byte);
}

void LPT_set(Controller& c) {
    ControllerState& s = c.state();
    const std::uint8_t byte = port_byte(s);
    const ControllerServices& svc = c.services();
    // Every change of the outputs has its reason; one that no operation told is told here.
    if (c.untold_change(byte)) c.decide("outputs", c.because("выходы " + pins_text(byte)));
    int via = 0;
    if (try_write(svc.driver1, byte)) {
        s.Form1_Tag = "1";
        via = 1;
    } else if (s.Form1_Tag == "1") {
        show(c, "dlportio.dll");
        s.Form1_Tag = "2";
        if (try_write(svc.driver2, byte)) {
            via = 2;
        } else {
            show(c, "inpout32.dll");
            s.Form1_Tag = "3";
        }
    } else if (s.Form1_Tag == "2") {
        show(c, "inpout32.dll");
        s.Form1_Tag = "3";
    } else {
        s.Form1_Tag = "3";
        show(c, "Istall dlportio.dll or inpout32.dll");
    }
    // Reached whether or not a driver took the byte; only the observer learns which one did,
    // through via.
    c.port_written(byte);
    if (svc.observer) svc.observer->on_port_write(byte, via, s.Form1_Tag);
}

} // namespace tarnovit::port
