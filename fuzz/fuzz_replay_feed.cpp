// The replay's feeding of a recorded log and its command line's places and zones: any bytes,
// fed whole or in pieces of any size, split without a crash into the same lines that give back
// every byte in order, with times that never go back and a report that adds up; any text
// parses or is refused as a place in a log, a zone name or a sweep without a crash.
#include "tools/replay/LogFeed.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::replay;
    if (size < 2) return 0;
    // The first byte chooses the pieces' size, the second the zone's change on odd days.
    const std::size_t piece = data[0] % 64 + 1;
    const int zone_change = (static_cast<int>(data[1]) - 128) * 60;
    const ZoneChange zone = [zone_change](int day) { return day % 2 ? zone_change : 0; };
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    FeedStats stats;
    const auto lines = split_log(text, stats, zone);
    std::string joined;
    std::int64_t last = 0;
    std::size_t whole = 0;
    for (const FeedLine& line : lines) {
        if (line.bytes.empty() || line.log_ms < last || line.log_ms < 0) std::abort();
        last = line.log_ms;
        joined += line.bytes;
        whole += !line.piece;
        (void)format_log_time(line.log_ms);
    }
    if (joined != text || stats.lines != whole || stats.untimed + stats.out_of_order > 2 * whole ||
        stats.bytes != text.size())
        std::abort();

    // The same bytes in pieces: the same lines at the same times.
    LogSplitter splitter(zone);
    std::vector<FeedLine> streamed;
    const LogSplitter::Sink sink = [&](FeedLine&& l) { streamed.push_back(std::move(l)); };
    for (std::size_t at = 0; at < text.size(); at += piece) splitter.feed(text.substr(at, piece), sink);
    splitter.finish(sink);
    std::string again;
    std::size_t i = 0;
    for (const FeedLine& l : streamed) {
        again += l.bytes;
        if (l.piece) continue;
        while (i < lines.size() && lines[i].piece) ++i;
        if (i >= lines.size() || (l.log_ms >= 0 && l.log_ms != lines[i].log_ms)) std::abort();
        ++i;
    }
    if (again != text || splitter.stats().lines != stats.lines) std::abort();

    // The command line's parsers.
    const std::string_view arg = text.substr(0, std::min<std::size_t>(text.size(), 48));
    if (const auto p = parse_log_position(arg)) {
        if (p->time_ms < 0 || p->time_ms >= 86'400'000 || p->day < 0) std::abort();
        if (p->dated && (p->month < 1 || p->month > 12 || p->mday < 1 || p->mday > 31)) std::abort();
    }
    if (const auto sweep = parse_sweep(arg); sweep && (sweep->empty() || sweep->size() > 1000)) std::abort();
    if (zone_name_acceptable(arg) && (arg.find("..") != std::string_view::npos || arg.front() == '/')) std::abort();
    return 0;
}
