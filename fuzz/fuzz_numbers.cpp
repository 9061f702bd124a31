// Number conversions: the prefix parse never fails; the locale conversion either accepts a
// finite number or throws TickError; formatting round-trips through the locale conversion over
// the magnitudes the controller meets.
#include "core/Numbers.h"
#include "core/TickError.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::numbers;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)parse_prefix(text);
    for (char sep : {'.', ','}) {
        try {
            double v = locale_to_double(text, sep);
            if (!std::isfinite(v)) std::abort();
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
