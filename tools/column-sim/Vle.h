#pragma once
// Vapour-liquid equilibrium of ethanol-water at 1 atm. Compositions are ethanol mole fractions,
// temperatures degrees Celsius.

namespace tarnovit::column_sim::vle {

// Composition of the minimum-boiling azeotrope; no rectification climbs past it from the water side.
inline constexpr double azeotrope_fraction = 0.8943;

// Boiling (bubble) temperature of a liquid of ethanol fraction x.
double bubble_temperature(double x);

// Condensation (dew) temperature of a vapour of ethanol fraction y.
double dew_temperature(double y);

// Ethanol fraction of the vapour in equilibrium with a liquid of fraction x.
double vapour_fraction(double x);

// Ethanol fraction of the liquid in equilibrium with a vapour of fraction y (y up to the azeotrope).
double liquid_fraction(double y);

// Ethanol fraction of the distillate of a packed column above a still of liquid fraction
// x_bottom, with `stages` theoretical stages counting the still, and a reflux fraction
// L/V in 0..1 (1 = total reflux, 0 = no reflux). Stepped by McCabe-Thiele from the top.
double distillate_fraction(double x_bottom, double reflux_fraction, int stages);

// Liquid fraction on theoretical stage `stage` below the top (0 = top stage) of the same column
// when its distillate has fraction x_distillate.
double stage_liquid_fraction(double x_distillate, double reflux_fraction, int stage);

} // namespace tarnovit::column_sim::vle
