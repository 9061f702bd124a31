#pragma once
// Readings no sensor on a column can give: out of its range, a jump between two ticks, a sensor
// that stands still while the others move. A pure unit: the controller hands it each tick's row
// texts and its clock and acts on what it finds (acquisition/Sensors.cpp).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::settings { class TarnovitConf; }

namespace tarnovit::acquisition {

// The [readings] section of tarnovit.conf. With `enabled` false every reading is taken exactly as
// the log gives it and nothing below is checked.
struct PlausibilityConfig {
    bool enabled = true;
    double min = -55.0;  // degrees; outside [min, max] a reading failed (a DS18B20 reads -55..125)
    double max = 125.0;
    double jump = 20.0;           // degrees between two good readings of a row; 0 = not checked
    double stuck_minutes = 0;     // a row standing still this long while another moves; 0 = off
    bool stuck_stops = false;     // a stuck row stops the system
    bool comma_decimal = false;   // "85,3" reads 85.3 (else 85, the point-decimal prefix)
};

// The [readings] section of `conf`: enabled, min, max, jump, stuck_minutes, stuck_stops,
// comma_decimal. A value of the wrong form, a limit pair with min not below max, a negative
// step or time, or an unknown key is told in `errors` (operator texts); the default stands.
PlausibilityConfig readings_config(const settings::TarnovitConf& conf, std::vector<std::string>& errors);

// The number a log field stands for under `cfg`.
double reading_value(std::string_view text, const PlausibilityConfig& cfg);

// Outside [min, max] (a value that is no finite number is outside too).
bool out_of_range(double value, const PlausibilityConfig& cfg);

// One row of the temperature panel at one tick.
struct RowReading {
    bool active = false;
    std::string text;  // as the row shows it
    double value = 0;  // reading_value(text)
};

struct RowFinding {
    bool out_of_range = false;
    bool jump = false;
    double jump_from = 0;  // the row's previous good reading
    bool stuck = false;    // found stuck at this tick; told once until its text moves again
};

using Rows = std::array<RowReading, 5>;       // rows 1..4, index 0 unused
using Findings = std::array<RowFinding, 5>;

class ReadingChecks {
public:
    // One tick's rows at the controller's clock (ms). Inactive rows are never looked at.
    Findings check(const PlausibilityConfig& cfg, const Rows& rows, std::int64_t now_ms);
    // Forgets every row, so that the next tick starts afresh (a start of the system: neither the
    // readings before a stop nor the time it lasted count).
    void reset() { memory_ = {}; }

private:
    struct Memory {
        bool seen = false;  // active at the previous check
        std::string text;
        std::int64_t since_ms = 0;  // its text has been the same since then
        bool moved = false;         // its text changed at least once since it came into use
        bool good = false;          // the previous reading was a good one
        double value = 0;
        bool stuck_told = false;
    };
    std::array<Memory, 5> memory_{};
};

} // namespace tarnovit::acquisition
