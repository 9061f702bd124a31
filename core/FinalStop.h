#pragma once
// The stop at the end of the program, and the byte it leaves on the port.

#include <cstdint>
#include <string>

namespace tarnovit {
class Controller;

// system_stop with `reason` in News.Tag; then what no timer will end any more is ended at once:
// a lift move (Timer5, Timer6) and a working pulse (Timer7) as their timers would end them, and a
// working signal still high (a pulsing signal whose pulse has no timer) is dropped, since the
// program that keeps it is gone. Catches everything.
void final_stop(Controller& c, const std::string& reason);

// The port byte final_stop would leave, from the image, the roles and the running timers as they
// are now: what a process that dies without its orderly stop puts on the port.
std::uint8_t final_stop_byte(const Controller& c);

} // namespace tarnovit
