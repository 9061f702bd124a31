#pragma once
// Watches that the outside logger keeps logging: restarts it once, then stops the system.

#include <string_view>

namespace tarnovit {
class Controller;
}

namespace tarnovit::acquisition {

void staleness_count(Controller& c, std::string_view line);  // phase 7
// Phase 10; true when it stopped the system (the tick ends).
bool watchdog_decision(Controller& c);

} // namespace tarnovit::acquisition
