#pragma once
// /metrics: the controller's state and counters in Prometheus' text exposition format (0.0.4),
// for a plant's monitoring to scrape, graph and alarm on.

#include "host/Snapshot.h"

#include <cstdint>
#include <string>

namespace tarnovit::web {

// How the controller's timers ran since the start, in microseconds.
struct TickFigures {
    std::uint64_t count = 0;
    std::uint64_t duration_sum_us = 0, duration_max_us = 0;
    std::uint64_t lateness_sum_us = 0, lateness_max_us = 0;
};

// The exposition text. A value the controller does not hold as a number (a reading not read)
// has no sample: the series has a gap, never a made-up value. Without a snapshot only the
// metrics that need none.
std::string metrics_text(const host::SnapshotPtr& snapshot, const TickFigures* ticks);

} // namespace tarnovit::web
