// The chart's store on any sequence of journal records a file could hold: times that jump back
// and forth, restarts, values that are no numbers, events in any order. Never crashes, and every
// thinning keeps its promise: at most two points per pixel column, inside the range, in time
// order.
#include "ui/chart/ChartData.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

const char* const kRules[] = {"", "valve_open", "valve_close", "system_start", "stop_tank", "stop", "outputs"};
const char* const kTexts[] = {"", "78.5", "-40", "1e30", "nan", "inf", "abc", "90,5", "12.3x"};

void check(const tarnovit::ui::chart::ChartData& d, int ch, std::int64_t from, std::int64_t to, int columns) {
    const auto pts = d.thin(ch, from, to, columns);
    if (to <= from || columns <= 0) {
        if (!pts.empty()) std::abort();
        return;
    }
    const double px = static_cast<double>(to - from) / columns;
    std::map<std::int64_t, int> per_column;
    std::int64_t last = from;
    for (const auto& p : pts) {
        if (p.t < last || p.t > to) {
            if (std::getenv("FUZZ_DEBUG")) {
                std::fprintf(stderr, "ch %d from %lld to %lld columns %d\n", ch, (long long)from, (long long)to, columns);
                for (const auto& q : pts) std::fprintf(stderr, "  %lld %g\n", (long long)q.t, q.v);
            }
            std::abort();
        }
        last = p.t;
        if (!std::isnan(p.v) && ++per_column[static_cast<std::int64_t>(static_cast<double>(p.t - from) / px)] > 2)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnovit::ui::chart::ChartData d, older;
    std::int64_t t = 1'797'919'836'000, mono = 0;
    std::size_t i = 0;
    auto byte = [&] { return i < size ? data[i++] : std::uint8_t(0); };
    while (i + 4 <= size) {
        tarnovit::journal::Record r;
        const auto step = static_cast<std::int8_t>(byte());
        // Mostly seconds, now and then hours or days, back as well as forth.
        const int scale = byte() % 4;
        const std::int64_t unit = scale == 0 ? 1000 : scale == 1 ? 100 : scale == 2 ? 3'600'000 : 86'400'000;
        t += step * unit;
        mono = byte() % 16 == 0 ? 0 : mono + 1000;  // a restart now and then
        r.wall_ms = t;
        r.mono_ms = mono;
        const std::uint8_t kind = byte();
        r.event = kind & 1;
        r.rule = kRules[(kind >> 1) % std::size(kRules)];
        r.valve = kind & 0x80 ? "open" : "closed";
        r.system = kind & 0x40 ? "run" : "stop";
        for (int k = 0; k < 5; ++k) {
            const std::uint8_t v = byte();
            r.readings[k] = v < 200 ? std::to_string(v / 2.0) : kTexts[v % std::size(kTexts)];
            r.thresholds[k] = k % 2 ? "88" : kTexts[v % std::size(kTexts)];
        }
        (kind & 0x20 ? older : d).add(r, (kind & 0x10) != 0);
    }
    d.prepend(std::move(older));
    if (d.empty()) return 0;
    const std::int64_t a = d.first_ms(), b = d.last_ms();
    for (int ch : {0, 3, 5, 9})
        for (int columns : {1, 7, 640})
            for (auto [from, to] : {std::pair{a, b}, std::pair{b - 3'600'000, b}, std::pair{a + (b - a) / 3, b - (b - a) / 3}})
                check(d, ch, from, to, columns);
    return 0;
}
