#pragma once
// The start every take-off mode's step shares (internal to regulation/): a reading that failed,
// or the valve held by the operator, settles the valve for this tick before any regulation.

namespace tarnovit {
class Controller;
}

namespace tarnovit::regulation {

struct ModeStart {
    // Where the valve goes while a reading has failed (the vapour mode cools: it opens).
    bool open_on_read_error = false;
    // The news that replaces the read error's once the valve has moved; nullptr keeps it.
    const char* read_error_news = nullptr;
    // The news while "Закрыть клапан" or "Открыть клапан" holds the valve.
    const char* closed_news = nullptr;
    const char* open_news = nullptr;
    // Ends the mode's own pulses or cycle when the step ends here; nullptr: the mode has none.
    void (*stop)(Controller&) = nullptr;
    // Runs after the read check and before the operator's valve control (nullptr: nothing).
    void (*before_manual)(Controller&) = nullptr;
};

// True when the step ends here: a reading failed, or the operator holds the valve open or
// closed. False under automatic control, and while no valve control is chosen.
bool mode_start(Controller& c, const ModeStart& mode);

} // namespace tarnovit::regulation
