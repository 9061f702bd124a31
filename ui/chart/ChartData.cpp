#include "ui/chart/ChartData.h"

#include "core/Numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnovit::ui::chart {
namespace {

constexpr std::int64_t kBucketMs[] = {60'000, 960'000, 15'360'000};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kRawKeepMs = 2 * kDayMs;  // ticks at full resolution
constexpr std::int64_t kKeepMs = 100 * kDayMs;   // buckets, bands, stops, gaps

float value_of(const std::string& text) {
    if (text.empty()) return kNaN;
    const double v = numbers::parse_prefix(text);
    return std::isfinite(v) ? static_cast<float>(v) : kNaN;
}

} // namespace

std::int64_t gap_after(std::int64_t step_ms) { return std::max<std::int64_t>(30'000, 5 * step_ms); }

ChartData::ChartData() {
    for (std::int64_t ms : kBucketMs) levels_.push_back({ms, {}});
}

void ChartData::close_open_span() {
    if (!spans_.empty() && spans_.back().open) spans_.back().open = false;
}

void ChartData::add(const journal::Record& r, bool buckets_only) {
    const std::int64_t t = r.wall_ms;
    if (!any_) {
        first_ms_ = t;
        began_running_ = r.system == "run";
        running_ = began_running_;
    }
    any_ = true;
    // A new process counts its monotonic time from zero again.
    const bool restarted = last_mono_ms_ >= 0 && r.mono_ms < last_mono_ms_;
    last_mono_ms_ = r.mono_ms;
    if (restarted) {
        // Whatever the old process left open is unknown from its last record on.
        close_open_span();
        if (last_tick_ms_) {
            gaps_.push_back({last_tick_ms_, std::max(t, last_tick_ms_), true});
            after_gap_ = true;
        }
    }
    last_ms_ = std::max(last_ms_, t);
    if (!r.event) {
        std::array<float, kChannels> v;
        for (int k = 0; k < 5; ++k) {
            v[k] = value_of(r.readings[k]);
            v[kThresholdChannel + k] = value_of(r.thresholds[k]);
        }
        add_tick(t, v, buckets_only);
        const bool open = r.valve == "open";
        if (open && (spans_.empty() || !spans_.back().open)) spans_.push_back({t, t, true});
        if (!open && !spans_.empty() && spans_.back().open) {
            spans_.back().to_ms = t;
            spans_.back().open = false;
        }
    } else if (r.rule == "valve_open") {
        if (spans_.empty() || !spans_.back().open) spans_.push_back({t, t, true});
    } else if (r.rule == "valve_close") {
        if (!spans_.empty() && spans_.back().open) {
            spans_.back().to_ms = t;
            spans_.back().open = false;
        }
    } else if (r.rule == "system_start") {
        run_start_ms_ = t;
        running_ = true;
    } else if (r.rule.rfind("stop", 0) == 0) {
        stops_.push_back({t, r.rule, r.reason});
        running_ = false;
    }
    if (!spans_.empty() && spans_.back().open) spans_.back().to_ms = last_ms_;
}

void ChartData::add_tick(std::int64_t t, const std::array<float, kChannels>& v, bool buckets_only) {
    // A tick older than the one before (the wall clock set back) is not drawn: the series stay
    // in time order, which every search by time relies on.
    if (last_tick_ms_ && t < last_tick_ms_) return;
    if (last_tick_ms_) {
        const std::int64_t step = t - last_tick_ms_;
        if (!after_gap_ && step > gap_after(step_ms_)) {
            // The valve's state across the gap is not known: its band ends where the ticks did.
            if (!spans_.empty() && spans_.back().open) {
                spans_.back().to_ms = last_tick_ms_;
                spans_.back().open = false;
            }
            gaps_.push_back({last_tick_ms_, t, false});
            after_gap_ = true;
        } else if (!after_gap_ && step > 0) {
            step_ms_ = step;
        }
        if (after_gap_ && !gaps_.empty()) gaps_.back().to_ms = t;
    }
    for (int ch = 0; ch < kChannels; ++ch)
        if (!std::isnan(v[ch])) seen_[ch] = true;
    ++ticks_;
    if (buckets_only) raw_whole_ = false;
    if (!buckets_only) {
        if (t_.empty()) raw_from_ = t;
        t_.push_back(t);
        v_.push_back(v);
    }
    for (Level& level : levels_) {
        if (after_gap_ || level.b.empty() || t / level.bucket_ms != level.b.back().t0 / level.bucket_ms) {
            level.b.emplace_back();
            level.b.back().t0 = t;
        }
        Bucket& b = level.b.back();
        b.t1 = t;
        for (int ch = 0; ch < kChannels; ++ch) {
            const std::uint16_t bit = static_cast<std::uint16_t>(1u << ch);
            if (std::isnan(v[ch])) continue;
            if (!(b.valid & bit)) {
                b.valid |= bit;
                b.lo[ch] = b.hi[ch] = v[ch];
                b.t_lo[ch] = b.t_hi[ch] = t;
                continue;
            }
            if (v[ch] < b.lo[ch]) {
                b.lo[ch] = v[ch];
                b.t_lo[ch] = t;
            }
            if (v[ch] > b.hi[ch]) {
                b.hi[ch] = v[ch];
                b.t_hi[ch] = t;
            }
        }
    }
    after_gap_ = false;
    last_tick_ms_ = t;
    // What a program that runs for months keeps stays bounded: the ticks of the last two days
    // (a day more before they are cut, so that the cut is rare), the buckets of kKeepMs.
    if (!t_.empty() && t - t_.front() > kRawKeepMs + kDayMs) {
        const auto cut = std::lower_bound(t_.begin(), t_.end(), t - kRawKeepMs) - t_.begin();
        t_.erase(t_.begin(), t_.begin() + cut);
        v_.erase(v_.begin(), v_.begin() + cut);
        raw_from_ = t_.front();
        raw_whole_ = false;
    }
    if (t - first_ms_ > kKeepMs + kDayMs) forget_before(t - kKeepMs);
}

void ChartData::forget_before(std::int64_t t) {
    for (Level& level : levels_) {
        auto it = std::lower_bound(level.b.begin(), level.b.end(), t,
                                   [](const Bucket& b, std::int64_t at) { return b.t1 < at; });
        level.b.erase(level.b.begin(), it);
    }
    auto drop = [t](auto& items, auto end_of) {
        items.erase(items.begin(), std::find_if(items.begin(), items.end(), [&](const auto& x) { return end_of(x) >= t; }));
    };
    drop(spans_, [](const Span& x) { return x.to_ms; });
    drop(stops_, [](const Stop& x) { return x.at_ms; });
    drop(gaps_, [](const Gap& x) { return x.to_ms; });
    first_ms_ = std::max(first_ms_, t);
    if (run_start_ms_ && run_start_ms_ < t) run_start_ms_ = t;
}

void ChartData::prepend(ChartData&& older) {
    if (older.empty()) return;
    if (empty()) {
        *this = std::move(older);
        return;
    }
    older.close_open_span();
    // Older means before: what the older piece holds from our first time on (a wall clock set
    // back across the days) is left out, so that every level stays in time order.
    const std::int64_t mine_from =
        levels_.front().b.empty() ? first_ms_ : std::min(first_ms_, levels_.front().b.front().t0);
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        std::vector<Bucket>& b = older.levels_[k].b;
        b.erase(std::find_if(b.begin(), b.end(), [&](const Bucket& x) { return x.t1 >= mine_from; }), b.end());
    }
    auto keep_before = [mine_from](auto& items, auto start_of) {
        items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& x) { return start_of(x) >= mine_from; }),
                    items.end());
    };
    keep_before(older.spans_, [](const Span& x) { return x.from_ms; });
    keep_before(older.stops_, [](const Stop& x) { return x.at_ms; });
    keep_before(older.gaps_, [](const Gap& x) { return x.from_ms; });
    if (older.last_tick_ms_ >= mine_from) older.last_tick_ms_ = 0;
    // The stretch between the two is a gap when the ticks stood still there.
    if (older.last_tick_ms_ && !t_.empty() && t_.front() - older.last_tick_ms_ > gap_after(older.step_ms_))
        older.gaps_.push_back({older.last_tick_ms_, t_.front(), false});
    for (std::size_t k = 0; k < levels_.size(); ++k) {
        std::vector<Bucket>& mine = levels_[k].b;
        if (!older.levels_[k].b.empty()) raw_whole_ = false;
        mine.insert(mine.begin(), older.levels_[k].b.begin(), older.levels_[k].b.end());
    }
    spans_.insert(spans_.begin(), older.spans_.begin(), older.spans_.end());
    stops_.insert(stops_.begin(), older.stops_.begin(), older.stops_.end());
    gaps_.insert(gaps_.begin(), older.gaps_.begin(), older.gaps_.end());
    for (int ch = 0; ch < kChannels; ++ch) seen_[ch] = seen_[ch] || older.seen_[ch];
    ticks_ += older.ticks_;
    first_ms_ = older.first_ms_;
    began_running_ = older.began_running_;
    if (!run_start_ms_) run_start_ms_ = older.run_start_ms_;
}

std::vector<Point> ChartData::thin(int ch, std::int64_t from, std::int64_t to, int columns) const {
    std::vector<Point> out;
    if (columns <= 0 || to <= from || ch < 0 || ch >= kChannels) return out;
    const double px = static_cast<double>(to - from) / columns;
    // The coarsest level whose bucket fits in a column; the ticks themselves for a narrow range.
    // A range that reaches before the ticks kept in full takes the buckets.
    const Level* level = nullptr;
    // A range that starts before the first tick of all (a run's start, one tick before its first
    // tick) has all its ticks in full.
    const bool before_raw = t_.empty() || (from < raw_from_ && !raw_whole_);
    for (const Level& l : levels_)
        if (static_cast<double>(l.bucket_ms) <= px) level = &l;
    if (!level && before_raw) level = &levels_.front();

    const std::uint16_t bit = static_cast<std::uint16_t>(1u << ch);
    std::int64_t col = -1;
    bool have = false, break_before = false, break_after = false;
    float lo = 0, hi = 0;
    std::int64_t t_lo = 0, t_hi = 0;
    auto column_of = [&](std::int64_t t) {
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(t - from) / px), 0, columns - 1);
    };
    auto in_column = [&](std::int64_t t) {
        const auto first = from + static_cast<std::int64_t>(std::ceil(static_cast<double>(col) * px));
        const auto last = from + static_cast<std::int64_t>(std::ceil(static_cast<double>(col + 1) * px)) - 1;
        return std::clamp(t, first, std::max(first, last));
    };
    auto put_break = [&](std::int64_t t) {
        if (!out.empty() && !std::isnan(out.back().v)) out.push_back({t, kNaN});
    };
    auto flush = [&] {
        if (!have) {
            if (break_before || break_after) put_break(in_column(from));
            break_before = break_after = false;
            return;
        }
        if (break_before) put_break(in_column(std::min(t_lo, t_hi)));
        if (t_lo == t_hi || lo == hi) {
            out.push_back({in_column(t_lo), lo});
        } else if (t_lo < t_hi) {
            out.push_back({in_column(t_lo), lo});
            out.push_back({in_column(t_hi), hi});
        } else {
            out.push_back({in_column(t_hi), hi});
            out.push_back({in_column(t_lo), lo});
        }
        if (break_after) put_break(in_column(std::max(t_lo, t_hi)));
        have = break_before = break_after = false;
    };
    // One item: its time, whether a gap lies before it, its lowest and highest value (none: NaN).
    auto take = [&](std::int64_t t0, bool gap_before, bool valid, float ilo, std::int64_t itlo, float ihi,
                    std::int64_t ithi) {
        const std::int64_t c = column_of(t0);
        if (c != col) {
            flush();
            col = c;
        }
        if (gap_before) {
            if (have) break_after = true;
            else break_before = true;
        }
        if (!valid) {
            if (have) break_after = true;
            else break_before = true;
            return;
        }
        if (!have) {
            have = true;
            lo = ilo, t_lo = itlo, hi = ihi, t_hi = ithi;
            break_after = false;
            return;
        }
        break_after = false;  // a break in the middle of a column is narrower than a pixel
        if (ilo < lo) lo = ilo, t_lo = itlo;
        if (ihi > hi) hi = ihi, t_hi = ithi;
    };
    auto gap_starts = [&](std::size_t& gi, std::int64_t t) {
        while (gi < gaps_.size() && gaps_[gi].to_ms < t) ++gi;
        return gi < gaps_.size() && gaps_[gi].to_ms == t;
    };
    std::size_t gi = 0;
    if (!level) {
        auto i = static_cast<std::size_t>(std::lower_bound(t_.begin(), t_.end(), from) - t_.begin());
        for (; i < t_.size() && t_[i] <= to; ++i) {
            const float v = v_[i][ch];
            const bool valid = !std::isnan(v);
            take(t_[i], gap_starts(gi, t_[i]), valid, v, t_[i], v, t_[i]);
        }
    } else {
        const std::vector<Bucket>& b = level->b;
        auto it = std::lower_bound(b.begin(), b.end(), from, [](const Bucket& x, std::int64_t t) { return x.t1 < t; });
        for (; it != b.end() && it->t0 <= to; ++it) {
            const bool valid = (it->valid & bit) != 0;
            take(std::max(it->t0, from), gap_starts(gi, it->t0), valid, it->lo[ch], it->t_lo[ch], it->hi[ch],
                 it->t_hi[ch]);
        }
    }
    flush();
    while (!out.empty() && std::isnan(out.back().v)) out.pop_back();
    return out;
}

} // namespace tarnovit::ui::chart
