#pragma once
// The protective stops and the coil cooling: phases 11 to 14 of the tick. Each stop writes its
// reason into News.Tag and calls system_stop; a function returning true ended the tick.

namespace tarnovit {
class Controller;
}

namespace tarnovit::protection {

bool overheat_counter(Controller& c);    // phase 11, step 1
bool tank_limit(Controller& c);          // phase 11, step 2
void coil_cooling(Controller& c);        // phase 12
bool condenser_overheat(Controller& c);  // phase 13
void emergency_overheat(Controller& c);  // phase 14 (may stop twice; the tick ends after it)

} // namespace tarnovit::protection
