#pragma once
// The only place that parses or formats numbers. Two conversions:
//  - parse_prefix: the point-decimal prefix parse; never fails, 0 for text without a number;
//  - locale_*: the whole text (blanks around it aside) must be a number with the locale's decimal
//    separator; anything else throws TickError.
// The decimal separator is passed in: the C library's locale is never consulted.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnovit::numbers {

double parse_prefix(std::string_view text);
// The same parse that also takes a decimal comma: "85,3" and "85.3" both read 85.3.
double parse_prefix_comma_too(std::string_view text);

// `what` names the field for the error description ("" to leave it out).
double locale_to_double(std::string_view text, char sep, std::string_view what = {});
// Rounded half to even; out of range is an error.
std::int16_t locale_to_int16(std::string_view text, char sep, std::string_view what = {});
std::int32_t locale_to_int32(std::string_view text, char sep, std::string_view what = {});

// Nearest integer, a half to the even neighbour.
double round_half_even(double value);

// The locale's number format: whole values without decimals, others with `sep`, no grouping,
// no exponent (15 significant digits, trailing zeros dropped).
std::string format(double value, char sep);

} // namespace tarnovit::numbers
