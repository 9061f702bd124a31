#include "tools/column-sim/Vle.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tarnovit::column_sim::vle {

namespace {

struct Point {
    double x; // liquid
    double y; // vapour
    double t; // degrees C
};

// The classic isobaric ethanol-water equilibrium data at 101.325 kPa as tabulated in Perry's
// Chemical Engineers' Handbook (Table 13-1, after Carey and Lewis), with the pure-water end
// added. Only the water side of the azeotrope is kept: a column fed from a tank below the
// azeotrope never produces anything richer, so the table ends there.
constexpr std::array<Point, 16> table{{
    {0.0000, 0.0000, 100.00},
    {0.0190, 0.1700, 95.50},
    {0.0721, 0.3891, 89.00},
    {0.0966, 0.4375, 86.70},
    {0.1238, 0.4704, 85.30},
    {0.1661, 0.5089, 84.10},
    {0.2337, 0.5445, 82.70},
    {0.2608, 0.5580, 82.30},
    {0.3273, 0.5826, 81.50},
    {0.3965, 0.6122, 80.70},
    {0.5079, 0.6564, 79.80},
    {0.5198, 0.6599, 79.70},
    {0.5732, 0.6841, 79.30},
    {0.6763, 0.7385, 78.74},
    {0.7472, 0.7815, 78.41},
    {azeotrope_fraction, azeotrope_fraction, 78.15},
}};

// Linear interpolation of column `out` over the ascending column `in`, clamped at both ends.
template <typename In, typename Out>
double interpolate(double v, In in, Out out) {
    if (v <= in(table.front())) return out(table.front());
    if (v >= in(table.back())) return out(table.back());
    std::size_t i = 1;
    while (in(table[i]) < v) ++i;
    const Point& a = table[i - 1];
    const Point& b = table[i];
    const double f = (v - in(a)) / (in(b) - in(a));
    return out(a) + f * (out(b) - out(a));
}

constexpr auto get_x = [](const Point& p) { return p.x; };
constexpr auto get_y = [](const Point& p) { return p.y; };
constexpr auto get_t = [](const Point& p) { return p.t; };

// Liquid fraction on the last of `stages` stages stepped down from the top.
double bottom_liquid(double x_distillate, double reflux_fraction, int stages, double stop_below) {
    double y = x_distillate;
    double x = x_distillate;
    for (int i = 0; i < stages; ++i) {
        x = liquid_fraction(y);
        if (x <= stop_below) return x;
        // Operating line of the rectifying section: y(n+1) = L/V x(n) + (1 - L/V) x_D.
        y = reflux_fraction * x + (1.0 - reflux_fraction) * x_distillate;
    }
    return x;
}

} // namespace

double bubble_temperature(double x) { return interpolate(x, get_x, get_t); }
double dew_temperature(double y) { return interpolate(y, get_y, get_t); }
double vapour_fraction(double x) { return interpolate(x, get_x, get_y); }
double liquid_fraction(double y) { return interpolate(y, get_y, get_x); }

double distillate_fraction(double x_bottom, double reflux_fraction, int stages) {
    x_bottom = std::clamp(x_bottom, 0.0, 1.0);
    if (x_bottom >= azeotrope_fraction) return x_bottom;
    if (stages < 1) stages = 1;
    reflux_fraction = std::clamp(reflux_fraction, 0.0, 1.0);
    // The bottom stage's liquid grows with the distillate fraction: bisect for the distillate
    // whose stage profile ends on the still's composition.
    double lo = x_bottom;
    double hi = azeotrope_fraction;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (bottom_liquid(mid, reflux_fraction, stages, x_bottom) > x_bottom) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return 0.5 * (lo + hi);
}

double stage_liquid_fraction(double x_distillate, double reflux_fraction, int stage) {
    return bottom_liquid(x_distillate, std::clamp(reflux_fraction, 0.0, 1.0), stage + 1, -1.0);
}

} // namespace tarnovit::column_sim::vle
