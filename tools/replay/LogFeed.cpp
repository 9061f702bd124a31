/*
 * Cuts a log's bytes into lines and gives each a time on one running scale, in ms from midnight of
 * the first day, although the lines carry only a time of day. LogSplitter takes chunks through
 * feed, emit passes each line on to the sink, and timed keeps two clocks: the written one, which
 * follows every jump, and the feed one, which leaves out clock changes. finish must follow the
 * last chunk, or the tail is lost; split_log does both for a whole text. The remaining functions
 * parse positions, sweeps and zone names given as text.
 */
#include "tools/replay/LogFeed.h"

#include "acquisition/LogReader.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tarnovit::replay {

namespace {

constexpr std::int64_t kDay = 86'400'000;
// A change of the written time by more than this is a step of the clock, not a cadence.
constexpr std::int64_t kStep = 60'000;
// How much longer than the zone's change a step may be and still be that change (the lines
// around it written a little apart).
constexpr std::int64_t kZoneSlack = 15 * 60'000;

// Reads s[at] and s[at + 1] unchecked, so the caller must have tested the length; -1 when either
// is no digit.
int two_digits(std::string_view s, std::size_t at) {
    const char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// Rounds down where plain division rounds towards zero, for a positive b: -1 ms over a day's
// length gives day -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Whole number of at most `max_digits` digits at the front of `s`, taken off it; -1 when none.
long take_number(std::string_view& s, std::size_t max_digits) {
    std::size_t n = 0;
    long v = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
    // A longer run of digits is refused, not cut: "12345" with max_digits 4 gives -1, and s is
    // then left as it was.
    if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return -1;
    s.remove_prefix(n);
    return v;
}

} // namespace

std::int64_t parse_time_of_day(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // The fixed length makes the indexing below valid, and it means that "7:05:00" without its
    // leading zero is refused.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return -1;
    const int h = two_digits(text, 0), m = two_digits(text, 3), s = two_digits(text, 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
    return ((h * 60 + m) * 60 + s) * 1000LL;
}

// Drops the milliseconds and shows a negative time as zero. 90,061,000 is one day and 3,661
// seconds, so it prints as "+1д 01:01:01", a form parse_log_position reads back.
std::string format_log_time(std::int64_t log_ms) {
    if (log_ms < 0) log_ms = 0;
    const std::int64_t day = log_ms / kDay, in_day = (log_ms % kDay) / 1000;
    char buf[48];
    if (day > 0)
        std::snprintf(buf, sizeof buf, "+%lldд %02lld:%02lld:%02lld", static_cast<long long>(day),
                      static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                      static_cast<long long>(in_day % 60));
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(in_day / 3600),
                      static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
    return buf;
}

std::int64_t LogSplitter::timed(std::int64_t t) {
    // A line without a readable time shares the time of the line before it. Ahead of the first
    // timed line that is still negative, which split_log mends at its end.
    if (t < 0) {
        ++stats_.untimed;
        return last_feed_;
    }
    if (last_wall_ < 0 && last_feed_ < 0) {
        last_wall_ = last_feed_ = t;
        stats_.days = static_cast<int>(t / kDay) + 1;
        return t;
    }
    // The reading between the two that is nearest in time: 00:00:01 after 23:59:59 is two
    // seconds on, the next day; 23:00:00 after 00:00:01 is an hour back.
    std::int64_t d = t - (last_wall_ % kDay + kDay) % kDay;
    if (d > kDay / 2) d -= kDay;
    else if (d < -kDay / 2) d += kDay;
    std::int64_t elapsed = d;
    ClockStep step;
    bool stepped = false;
    if (d < 0 || d > kStep) {
        // The zone's change is asked for the day of the last written time and comes in seconds,
        // negative when clocks go back. With clocks going forward an hour, 01:59:59 followed by
        // 03:00:01 gives d = 3,602,000 and zone = 3,600,000, so elapsed is 2,000.
        const std::int64_t zone =
            zone_ ? zone_(static_cast<int>(std::max<std::int64_t>(0, floor_div(last_wall_, kDay)))) * 1000LL : 0;
        const bool matches = zone != 0 && (zone < 0) == (d < 0) && d >= zone - 2000 && d <= zone + kZoneSlack;
        if (matches) {
            elapsed = std::max<std::int64_t>(0, d - zone);
            step = {0, zone, true};
            stepped = true;
        } else if (d < 0) {
            // Set back by hand: the lines go on at the cadence they came at.
            elapsed = cadence_;
            // The debt is how far the written clock now lags behind the feed. At a cadence of
            // 1,000, a step of d = -600,000 adds 601,000. A later d of 602,000 is then taken as
            // the clock set right: 601,000 is made up, the debt returns to zero and 1,000 has
            // elapsed. A forward jump that fits neither case stays a real gap.
            back_debt_ += cadence_ - d;
            step = {0, d - elapsed, false};
            stepped = true;
        } else if (back_debt_ > 0 && d >= back_debt_ - 2000 && d <= back_debt_ + kZoneSlack) {
            // Set right again after a step back: what it makes up is no gap.
            const std::int64_t made_up = std::min(back_debt_, d - cadence_);
            back_debt_ -= made_up;
            elapsed = d - made_up;
            step = {0, made_up, false};
            stepped = true;
        }
        if (d < 0) ++stats_.out_of_order;
    } else if (d > 0) {
        // Learned only from ordinary forward moves of up to kStep, so that neither a jump nor a
        // repeated second spoils the value used when the clock is set back.
        cadence_ = d;
    }
    // The written clock takes the whole difference, so that the next line is compared with what
    // this one said; only the feed clock leaves the step out.
    last_wall_ += d;
    last_feed_ += elapsed;
    stats_.days = std::max<int>(stats_.days, static_cast<int>(floor_div(last_wall_, kDay)) + 1);
    if (stepped) {
        // Set after last_feed_ has moved, which places the step at the line that revealed it.
        step.at_ms = last_feed_;
        ++stats_.clock_steps;
        // The list stops at 64 entries while clock_steps goes on counting.
        if (stats_.steps.size() < 64) stats_.steps.push_back(step);
    }
    return last_feed_;
}

// content is the text without its line end, used only to find the time; bytes go to the sink as
// they came. While in_line_ is set, the call continues a line already begun: it keeps that line's
// time and is neither counted nor timed again.
void LogSplitter::emit(std::string_view content, std::string_view bytes, bool ends, const Sink& sink) {
    FeedLine line;
    line.bytes.assign(bytes);
    if (in_line_) {
        line.piece = true;
        line.log_ms = line_ms_;
    } else {
        ++stats_.lines;
        line.log_ms = timed(parse_time_of_day(acquisition::reading_time(content)));
        line_ms_ = line.log_ms;
    }
    in_line_ = !ends;
    sink(std::move(line));
}

// A line ends at CR or CR LF, and an LF alone ends nothing. "a\r\nb\rc" emits "a\r\n" and "b\r"
// and keeps "c" for the next chunk. A CR that is the buffer's last byte waits too, or an LF
// arriving in the next chunk would open the following line.
void LogSplitter::feed(std::string_view chunk, const Sink& sink) {
    stats_.bytes += chunk.size();
    if (!stats_.any_cr && std::memchr(chunk.data(), '\r', chunk.size())) stats_.any_cr = true;
    if (!stats_.any_lf && std::memchr(chunk.data(), '\n', chunk.size())) stats_.any_lf = true;
    buf_.append(chunk);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t cr = buf_.find('\r', pos);
        if (cr == std::string::npos || cr + 1 == buf_.size()) break;  // an LF may follow the CR
        const std::size_t next = buf_[cr + 1] == '\n' ? cr + 2 : cr + 1;
        const std::string_view all(buf_);
        emit(all.substr(pos, cr - pos), all.substr(pos, next - pos), true, sink);
        pos = next;
    }
    // Erased only after the loop, as the views given to emit point into buf_.
    buf_.erase(0, pos);
    // Keeps the buffer from growing without bound on text that has no CR. A buffer ending in a
    // waiting CR is held back, since its line is about to be completed.
    if (buf_.size() >= kPiece && buf_.find('\r') == std::string::npos) {
        emit(buf_, buf_, false, sink);
        buf_.clear();
    }
}

// After feed, a CR can be left only as the last byte, so at most one line remains; it goes out
// with or without its line end.
void LogSplitter::finish(const Sink& sink) {
    if (!buf_.empty()) {
        const std::size_t cr = buf_.find('\r');
        const std::string_view all(buf_);
        emit(all.substr(0, cr == std::string::npos ? all.size() : cr), all, true, sink);
        buf_.clear();
    }
    in_line_ = false;
}

std::vector<FeedLine> split_log(std::string_view text, FeedStats& stats, const ZoneChange& zone) {
    std::vector<FeedLine> out;
    LogSplitter splitter(zone);
    const LogSplitter::Sink sink = [&](FeedLine&& l) { out.push_back(std::move(l)); };
    splitter.feed(text, sink);
    splitter.finish(sink);
    stats = splitter.stats();
    // Lines ahead of the first timed one take its time, or 0 when no line has any. Only leading
    // lines can be negative, so the second loop stops at the first that is not.
    std::int64_t first = 0;
    for (const FeedLine& l : out)
        if (l.log_ms >= 0) {
            first = l.log_ms;
            break;
        }
    for (FeedLine& l : out)
        if (l.log_ms < 0) l.log_ms = first;
        else break;
    return out;
}

// Takes "+2д 10:00:00" (also with d or D), "2024-05-01 10:00:00" (also with T) or a bare
// "10:00:00". The time may be left out after a day or a date, but not on its own.
std::optional<LogPosition> parse_log_position(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    LogPosition p;
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        const long days = take_number(s, 6);
        if (days < 0) return std::nullopt;
        if (s.rfind("д", 0) == 0) s.remove_prefix(std::strlen("д"));
        else if (!s.empty() && (s.front() == 'd' || s.front() == 'D')) s.remove_prefix(1);
        else return std::nullopt;
        p.day = static_cast<int>(days);
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        if (s.empty()) return p;
    } else if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        std::string_view d = s.substr(0, 10);
        const long y = take_number(d, 4);
        if (y < 1970 || d.empty() || d.front() != '-') return std::nullopt;
        d.remove_prefix(1);
        const long m = take_number(d, 2);
        if (m < 1 || m > 12 || d.empty() || d.front() != '-') return std::nullopt;
        d.remove_prefix(1);
        const long md = take_number(d, 2);
        static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The table allows 29 days in February, so the leap rule is tested apart: 2000-02-29
        // passes, 2100-02-29 does not.
        if (md < 1 || md > kMonthDays[m - 1] || !d.empty() || (m == 2 && md == 29 && !leap)) return std::nullopt;
        p.dated = true;
        p.year = static_cast<int>(y);
        p.month = static_cast<int>(m);
        p.mday = static_cast<int>(md);
        s.remove_prefix(10);
        if (s.empty()) return p;
        if (s.front() != ' ' && s.front() != 'T') return std::nullopt;
        s.remove_prefix(1);
    }
    const std::int64_t t = parse_time_of_day(s);
    if (t < 0) return std::nullopt;
    p.time_ms = t;
    return p;
}

// Turns "from..to:step" into the values as text, both ends included where the step meets them:
// "0.5..2:0.5" gives 0.5, 1.0, 1.5 and 2.0. All values carry the largest number of decimals among
// the three parts.
std::optional<std::vector<std::string>> parse_sweep(std::string_view text) {
    const std::size_t dots = text.find(".."), colon = text.find(':');
    if (dots == std::string_view::npos || colon == std::string_view::npos || colon < dots) return std::nullopt;
    int decimals = 0;
    // A plain decimal number: digits, at most one point, an optional leading minus.
    auto number = [&decimals](std::string_view s, double& v) {
        if (s.empty() || s.size() > 16) return false;
        std::size_t i = s.front() == '-' ? 1 : 0, digits = 0, point = std::string_view::npos;
        for (std::size_t k = i; k < s.size(); ++k) {
            if (s[k] == '.' && point == std::string_view::npos) point = k;
            else if (s[k] >= '0' && s[k] <= '9') ++digits;
            else return false;
        }
        // Without a point, npos + 1 wraps to 0 and cannot equal the size of a non-empty string, so
        // the second test refuses only a trailing point such as "5.".
        if (digits == 0 || point + 1 == s.size()) return false;
        if (point != std::string_view::npos) decimals = std::max(decimals, static_cast<int>(s.size() - point - 1));
        return std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc{};
    };
    double from = 0, to = 0, step = 0;
    if (!number(text.substr(0, dots), from) || !number(text.substr(dots + 2, colon - dots - 2), to) ||
        !number(text.substr(colon + 1), step) || !(step > 0) || to < from || decimals > 6)
        return std::nullopt;
    // The small addition saves the last value from binary rounding: 0.3 / 0.1 comes out just under
    // 3, and floor alone would drop 0.3 from "0..0.3:0.1".
    const double count = std::floor((to - from) / step + 1e-9) + 1;
    if (!(count >= 1 && count <= 1000)) return std::nullopt;
    std::vector<std::string> out;
    for (int i = 0; i < static_cast<int>(count); ++i) {
        char buf[48];
        // Computed from the index each time, so rounding errors do not pile up over as many as
        // 1000 values.
        std::snprintf(buf, sizeof buf, "%.*f", decimals, from + i * step);
        out.emplace_back(std::string(buf) == "-0" ? "0" : buf);
    }
    return out;
}

bool zone_name_acceptable(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
    std::size_t part = 0;
    // Runs one past the end so that the last part is checked like those before a slash:
    // "Europe/Berlin" passes, "a//b" fails on its empty part.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (i == part || name[part] == '.' || name[part] == '-') return false;
            part = i + 1;
            continue;
        }
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
              c == '-'))
            return false;
    }
    return true;
}

} // namespace tarnovit::replay
