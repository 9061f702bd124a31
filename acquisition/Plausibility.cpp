#include "acquisition/Plausibility.h"

#include "core/Numbers.h"

#include <cmath>

namespace tarnovit::acquisition {

double reading_value(std::string_view text, const PlausibilityConfig& cfg) {
    if (cfg.enabled && cfg.comma_decimal) return numbers::parse_prefix_comma_too(text);
    return numbers::parse_prefix(text);
}

bool out_of_range(double value, const PlausibilityConfig& cfg) {
    return !(value >= cfg.min && value <= cfg.max);
}

Findings ReadingChecks::check(const PlausibilityConfig& cfg, const Rows& rows, std::int64_t now_ms) {
    Findings found{};
    if (!cfg.enabled) {
        reset();
        return found;
    }
    for (int r = 1; r <= 4; ++r) {
        const RowReading& row = rows[r];
        Memory& m = memory_[r];
        if (!row.active) {
            m = {};
            continue;
        }
        RowFinding& f = found[r];
        f.out_of_range = out_of_range(row.value, cfg);
        // Exactly 0 is the read error the take-off branches know; neither it nor a failed
        // reading is a base for a jump.
        const bool good = !f.out_of_range && row.value != 0;
        if (cfg.jump > 0 && good && m.seen && m.good && std::fabs(row.value - m.value) > cfg.jump) {
            f.jump = true;
            f.jump_from = m.value;
        }
        if (!m.seen) {
            m.since_ms = now_ms;
            m.moved = false;
        } else if (row.text != m.text) {
            m.since_ms = now_ms;
            m.moved = true;
            m.stuck_told = false;
        }
        m.seen = true;
        m.text = row.text;
        m.good = good;
        m.value = row.value;
    }
    // A row is stuck when its text has stood still for the time set while another row moved
    // after it last did (a column that stands still as a whole, heating for instance, is not).
    if (cfg.stuck_minutes > 0) {
        const double limit_ms = cfg.stuck_minutes * 60000.0;
        for (int r = 1; r <= 4; ++r) {
            Memory& m = memory_[r];
            if (!rows[r].active || m.stuck_told || static_cast<double>(now_ms - m.since_ms) < limit_ms) continue;
            bool other_moved = false;
            for (int q = 1; q <= 4; ++q)
                if (q != r && rows[q].active && memory_[q].moved && memory_[q].since_ms > m.since_ms) other_moved = true;
            if (other_moved) {
                found[r].stuck = true;
                m.stuck_told = true;
            }
        }
    }
    return found;
}

} // namespace tarnovit::acquisition
