#pragma once

#include <string>
// The control conditions shared by the take-off modes, and the wait countdown.

namespace tarnovit {
class Controller;
struct ControllerState;
}

namespace tarnovit::regulation {

// The two written forms of "above": 10 x T > V (liquid mode, manual share with temperature
// reaction) and T > V / 10 (vapour mode, automatic share). They differ in the last bit.
enum class Form { Scaled, Divided };

bool temp_over(const ControllerState& s, Form form);
bool temp_under(const ControllerState& s);
bool temp_over_dopusk(const ControllerState& s);
// Advances the wait countdown; true when the guarded change is to be made now.
bool wait_due(Controller& c);

void opstop_click(Controller& c, int k);

// The comparisons behind the conditions, for the decisions: each controlling sensor with its
// reading, the sign and its threshold ("насадка 78.6 > 78.4"), optionally with the tolerance.
std::string compare_text(const Controller& c, bool with_dopusk = false);
// The active rows that read 0 ("нет показаний: бак 0").
std::string read_error_text(const Controller& c);

} // namespace tarnovit::regulation
