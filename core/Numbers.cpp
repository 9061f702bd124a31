#include "core/Numbers.h"

#include "core/TickError.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tarnovit::numbers {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length of the longest prefix of `s` that has the shape [sign] digits [sep digits] [exp],
// with at least one digit in the mantissa; 0 if there is none.
std::size_t number_shape(std::string_view s, char sep) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) { ++i; ++digits; }
    if (i < s.size() && s[i] == sep) {
        std::size_t j = i + 1, frac = 0;
        while (j < s.size() && is_digit(s[j])) { ++j; ++frac; }
        if (digits + frac > 0) { i = j; digits += frac; }
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < s.size() && is_digit(s[j])) { ++j; ++exp_digits; }
        if (exp_digits > 0) i = j;
    }
    return i;
}

// A short plain decimal (a reading, a threshold: no exponent, at most 15 digits) to the double
// from_chars gives for it, without its general machinery: the digits as an integer and the power
// of ten are both exact doubles, and one division of exact values is rounded correctly. False for
// any other text.
bool convert_short(std::string_view s, char sep, double& out) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++i;
    std::uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool after_sep = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (is_digit(c)) {
            if (++digits > 15) return false;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            decimals += after_sep;
        } else if (c == sep && !after_sep) {
            after_sep = true;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    const double v = static_cast<double>(mantissa) / kPow10[decimals];
    out = negative ? -v : v;
    return true;
}

// Converts a text of the shape above, with `sep` as decimal mark, to a double.
double convert(std::string_view s, char sep) {
    if (double v = 0; convert_short(s, sep, v)) return v;
    std::string buf(s);
    if (sep != '.')
        for (char& c : buf)
            if (c == sep) c = '.';
    const char* first = buf.data();
    if (*first == '+') ++first;
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, buf.data() + buf.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow: tell them apart.
        bool negative = buf[0] == '-';
        std::size_t e = buf.find_first_of("eE");
        bool tiny = e != std::string::npos && buf.find('-', e) != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
    }
    (void)ptr;
    return value;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

[[noreturn]] void fail(std::string_view text, std::string_view what, const char* reason) {
    std::string d;
    if (!what.empty()) d += std::string(what) + ": ";
    d += quoted(text) + " " + reason;
    throw TickError(d);
}

template <typename Int>
Int to_int(std::string_view text, char sep, std::string_view what) {
    double v = round_half_even(locale_to_double(text, sep, what));
    if (!(v >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          v <= static_cast<double>(std::numeric_limits<Int>::max())))
        fail(text, what, "- число вне допустимого диапазона");
    return static_cast<Int>(v);
}

std::string_view skip_leading_blanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (is_blank(text[i]) || text[i] == '\n')) ++i;
    return text.substr(i);
}

} // namespace

double parse_prefix(std::string_view text) {
    std::string_view rest = skip_leading_blanks(text);
    std::size_t n = number_shape(rest, '.');
    return n == 0 ? 0.0 : convert(rest.substr(0, n), '.');
}

double parse_prefix_comma_too(std::string_view text) {
    std::string_view rest = skip_leading_blanks(text);
    std::size_t point = number_shape(rest, '.');
    std::size_t comma = number_shape(rest, ',');
    if (point == 0 && comma == 0) return 0.0;
    // A number has one decimal mark: the one that continues it further is the one it uses.
    return comma > point ? convert(rest.substr(0, comma), ',') : convert(rest.substr(0, point), '.');
}

double locale_to_double(std::string_view text, char sep, std::string_view what) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    std::string_view core = text.substr(b, e - b);
    if (core.empty()) fail(text, what, "- пустое значение вместо числа");
    if (number_shape(core, sep) != core.size()) fail(text, what, "- не число");
    double v = convert(core, sep);
    if (std::isinf(v)) fail(text, what, "- число вне допустимого диапазона");
    return v;
}

std::int16_t locale_to_int16(std::string_view text, char sep, std::string_view what) {
    return to_int<std::int16_t>(text, sep, what);
}

std::int32_t locale_to_int32(std::string_view text, char sep, std::string_view what) {
    return to_int<std::int32_t>(text, sep, what);
}

double round_half_even(double value) {
    if (!std::isfinite(value)) return value;
    double f = std::floor(value);
    double diff = value - f;
    if (diff > 0.5) return f + 1;
    if (diff < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

std::string format(double value, char sep) {
    if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "inf" : "-inf");
    if (value == 0) return "0";
    char buf[400];
    int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    int decimals = 14 - magnitude;
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string s(buf, res.ptr);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    for (char& c : s)
        if (c == '.') c = sep;
    return s;
}

} // namespace tarnovit::numbers
