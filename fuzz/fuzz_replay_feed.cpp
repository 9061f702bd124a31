// The replay's feeding of a recorded log: any bytes split without a crash into lines that give
// back every byte in order, with times that never go back and a report that adds up.
#include "tools/replay/LogFeed.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::replay;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FeedStats stats;
    const auto lines = split_log(text, stats);
    std::string joined;
    std::int64_t last = 0;
    for (const FeedLine& line : lines) {
        if (line.bytes.empty() || line.log_ms < last || line.log_ms < 0) std::abort();
        last = line.log_ms;
        joined += line.bytes;
        (void)format_log_time(line.log_ms);
    }
    if (joined != text || stats.lines != lines.size() || stats.untimed + stats.out_of_order > lines.size())
        std::abort();
    return 0;
}
