#include "tools/replay/LogFeed.h"

#include "acquisition/LogReader.h"

#include <cstdio>

namespace tarnovit::replay {

namespace {

constexpr std::int64_t kDay = 86'400'000;

int two_digits(std::string_view s, std::size_t at) {
    const char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

} // namespace

std::int64_t parse_time_of_day(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return -1;
    const int h = two_digits(text, 0), m = two_digits(text, 3), s = two_digits(text, 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
    return ((h * 60 + m) * 60 + s) * 1000LL;
}

std::string format_log_time(std::int64_t log_ms) {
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

std::vector<FeedLine> split_log(std::string_view text, FeedStats& stats) {
    stats = FeedStats{};
    std::vector<FeedLine> out;
    std::int64_t last = -1;  // log time of the previous timed line
    std::size_t pending_untimed = 0;  // leading lines before the first readable time
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\r', start);
        std::size_t next;
        if (end == std::string_view::npos) {
            end = next = text.size();
        } else {
            next = end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
        }
        FeedLine line;
        line.bytes = std::string(text.substr(start, next - start));
        const std::int64_t t = parse_time_of_day(acquisition::reading_time(text.substr(start, end - start)));
        if (t < 0) {
            ++stats.untimed;
            line.log_ms = last < 0 ? 0 : last;
            if (last < 0) ++pending_untimed;
        } else {
            // The reading between the two that is nearest in time: 00:00:01 after 23:59:59 is two
            // seconds on, the next day; 23:00:00 after 00:00:01 is an hour back.
            std::int64_t at = t;
            if (last >= 0) {
                std::int64_t d = t - last % kDay;
                if (d > kDay / 2) d -= kDay;
                else if (d < -kDay / 2) d += kDay;
                if (d < 0) {
                    ++stats.out_of_order;
                    d = 0;
                }
                at = last + d;
            } else {
                for (std::size_t i = out.size() - pending_untimed; i < out.size(); ++i) out[i].log_ms = at;
            }
            line.log_ms = last = at;
            stats.days = static_cast<int>(at / kDay) + 1;
        }
        out.push_back(std::move(line));
        start = next;
    }
    stats.lines = out.size();
    return out;
}

} // namespace tarnovit::replay
