#pragma once
// The operations that switch the actuators; each makes exactly one port write.

namespace tarnovit {
class Controller;
}

namespace tarnovit::port {

// Opens or closes the take-off valve: its pins, the caption, the valve text of the news and the
// valve status; the decision is told only when the valve or a pin changes.
void valve(Controller& c, bool open);
void vkl(Controller& c);    // valve(c, true)
void otkl(Controller& c);   // valve(c, false)
void vkl2(Controller& c);   // coil cooling on
void otkl2(Controller& c);  // coil cooling off
// Timed lift moves; a bad length or speed, or a duration outside 0..65535 ms, throws before any
// timer or pin is touched.
void lift_up(Controller& c);
void lift_down(Controller& c);

void on_Timer5(Controller& c);  // end of a move up
void on_Timer6(Controller& c);  // end of a move down
void on_Timer7(Controller& c);  // end of the working pulse

} // namespace tarnovit::port
