// Number conversions: the prefix parse never fails; the locale conversion either accepts a
// finite number or throws TickError; formatting round-trips through the locale conversion over
// the magnitudes the controller meets; an accepted number is, to the bit, what std::from_chars
// makes of the same text.
#include "core/Numbers.h"
#include "core/TickError.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_general(std::string text, char sep, double v) {
    std::size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
    text = text.substr(b, e - b + 1);
    for (char& c : text)
        if (c == sep) c = '.';
    const char* first = text.data() + (text[0] == '+');
    double want = 0;
    const auto r = std::from_chars(first, text.data() + text.size(), want);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && std::memcmp(&v, &want, sizeof v) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::numbers;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)parse_prefix(text);
    for (char sep : {'.', ','}) {
        try {
            double v = locale_to_double(text, sep);
            if (!std::isfinite(v)) std::abort();
            check_general(text, sep, v);
            // The format keeps 15 significant digits without an exponent: exact enough over the
            // magnitudes the controller meets (ms, 0.001 %, tenths of a degree, counters).
            std::string f = format(v, sep);
            double back = locale_to_double(f, sep);
            double a = std::fabs(v);
            if (a >= 1e-6 && a < 1e15 && std::fabs(back - v) > a * 1e-14) std::abort();
        } catch (const tarnovit::TickError&) {
        }
        try {
            (void)locale_to_int16(text, sep);
        } catch (const tarnovit::TickError&) {
        }
        try {
            (void)locale_to_int32(text, sep);
        } catch (const tarnovit::TickError&) {
        }
    }
    return 0;
}
