#include "core/FinalStop.h"

#include "core/Controller.h"
#include "core/StartStop.h"
#include "port/PortWriter.h"
#include "port/Roles.h"

#include <array>

namespace tarnovit {
namespace {

constexpr int kEndedByTimer[] = {Timer::LiftUp, Timer::LiftDown, Timer::WorkPulse};

OutputRole role_of_timer(int id) {
    return id == Timer::LiftUp ? OutputRole::LiftUp : id == Timer::LiftDown ? OutputRole::LiftDown : OutputRole::PulseOutput;
}

bool any_pin_high(const ControllerState& s, OutputRole role) {
    for (int i = 1; i <= 8; ++i)
        if (s.role(role)[i] && s.pin[i - 1] == "1") return true;
    return false;
}

} // namespace

void final_stop(Controller& c, const std::string& reason) {
    try {
        c.state().News_Tag = reason;
        system_stop(c);
    } catch (const std::exception& e) {
        c.state().News = e.what();
    } catch (...) {
        c.state().News = "Внутренняя ошибка";
    }
    for (int id : kEndedByTimer)
        if (c.timers().enabled(id)) c.fire_timer(id);
    if (any_pin_high(c.state(), OutputRole::PulseOutput)) {
        port::set_role_pins(c.state(), OutputRole::PulseOutput, "0");
        port::LPT_set(c);
    }
}

std::uint8_t final_stop_byte(const Controller& c) {
    const ControllerState& s = c.state();
    std::array<bool, 8> high{};
    for (int i = 0; i < 8; ++i) high[i] = s.pin[i] == "1";
    const auto set = [&](OutputRole role, bool value) {
        for (int i = 1; i <= 8; ++i)
            if (s.role(role)[i]) high[i - 1] = value;
    };
    // In the order of the operations: otkl sets the closing pins, then clears the opening ones,
    // pin by pin; a pin bound to both ends low.
    for (int i = 1; i <= 8; ++i) {
        if (s.role(OutputRole::ValveClose)[i]) high[i - 1] = true;
        if (s.role(OutputRole::ValveOpen)[i]) high[i - 1] = false;
    }
    set(OutputRole::CoilCooling, false);                       // otkl2
    if (s.Ch_pulse != 1) set(OutputRole::PulseOutput, false);  // a constant working signal
    set(OutputRole::SystemStop, true);
    for (int id : kEndedByTimer)
        if (s.timer[id].enabled) set(role_of_timer(id), false);
    set(OutputRole::PulseOutput, false);
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i)
        if (high[i]) byte |= 1u << i;
    return static_cast<std::uint8_t>(byte);
}

} // namespace tarnovit
