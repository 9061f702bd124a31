#pragma once
// The atmospheric pressure's correction of the take-off thresholds. The column's top follows
// the boiling point of the azeotrope, which moves by about 0.027 degrees per hPa (Clausius-
// Clapeyron with ethanol's heat of vaporisation, 38.6 kJ/mol, at 78.2 °C: dT/dp = R T² / (L p)
// = 8.314 * 351.4² / (38600 * 1013.25) K/hPa). A threshold set at `reference` hPa is compared
// as threshold + coefficient * (pressure - reference). Off (the default), or without a
// plausible pressure, every threshold is compared exactly as it stands.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit {
class Controller;
struct ControllerState;
namespace settings { class TarnovitConf; }
}

namespace tarnovit::regulation {

// [pressure] of tarnovit.conf.
struct PressureConfig {
    bool enabled = false;
    std::size_t position = 60;  // 1-based first position of the field in the log line
    std::size_t width = 9;
    double reference = 1013.25;  // hPa the thresholds were set at
    double coefficient = 0.027;  // degrees per hPa
    double min = 800;            // a pressure outside [min, max] hPa is not believed
    double max = 1100;
    // Rows whose threshold follows: 1 (дефлегматор), 2 (насадка).
    std::array<bool, 3> follows{false, true, true};
};

PressureConfig pressure_config(const settings::TarnovitConf& conf, std::vector<std::string>& errors);

// Reads the pressure field of the tick's log line into the state's pressure marks. A missing
// or implausible pressure leaves the thresholds uncorrected and is told once until a plausible
// one is read again.
void read_pressure(Controller& c, std::string_view line);

// The threshold of row i (1 or 2) in tenths of a degree as it is compared now: the stored one
// moved by the correction rounded to whole tenths.
double threshold_tenths(const ControllerState& s, int i);

// " (78.6 при 1013 гПа, сейчас 1002 гПа)" when row i's threshold is corrected now, else "".
std::string correction_text(const Controller& c, int i);

} // namespace tarnovit::regulation
