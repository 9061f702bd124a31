#pragma once
// The controller's nine timers by what they time. A value is the timer's number: its index in
// `ControllerState::timer`, the N of "TimerN" in the settings registry and in the messages, and
// what the scheduler and `Controller::fire_timer` take. An unscoped enumeration inside a struct:
// Timer::Tick is that number wherever an int is asked for, and its names stay out of the
// namespace (tests have a Tick of their own).

namespace tarnovit {

struct Timer {
    enum Id : int {
        Tick = 1,          // the control tick
        Heartbeat = 2,     // the end of the working signal's "on" time
        CoolingDelay = 3,  // the vapour mode's cooling start delay
        CoolingPulse = 4,  // a cooling pulse of the vapour mode
        LiftUp = 5,        // a move of the lift up
        LiftDown = 6,      // a move of the lift down
        WorkPulse = 7,     // the working pulse on its output
        PwmClosed = 8,     // the closed phase of a pulse-width cycle
        PwmOpen = 9,       // the open phase of a pulse-width cycle
    };
};

} // namespace tarnovit
