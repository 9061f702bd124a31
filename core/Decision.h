#pragma once
// Why the controller acted: every actuator change and every stop carries the rule that decided
// it and the values it compared, as data and as an operator text.

#include <cstdint>
#include <string>

namespace tarnovit {

struct Decision {
    // A stable identifier of the rule, for the journal, the chart and remote peers:
    // "valve_close", "valve_open", "lift_up", "cooling_on", "stop_overheat", "stop_tank", ...
    std::string rule;
    // The operator's reading of it, e.g. "насадка 78.6 > порог 78.4: клапан закрыт".
    std::string reason;
    std::int64_t t_ms = 0;  // the controller's clock when it was decided
};

} // namespace tarnovit
