// The journal reader on any bytes: never crashes, and every record it accepts writes back to
// the same line and reads back to the same record.
#include "journal/Reader.h"
#include "journal/Record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void round_trip(const tarnovit::journal::Record& rec) {
    const std::string line = tarnovit::journal::format_line(rec);
    auto back = tarnovit::journal::parse_line(std::string_view(line).substr(0, line.size() - 1));
    if (!back || !(*back == rec)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tarnovit::journal::ReadResult r = tarnovit::journal::read_text(text);
    for (const auto& rec : r.records) round_trip(rec);
    // The check stops nearly every mutation at the door: give each line its right check as
    // well, so that the field parser behind it is fuzzed too.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        const std::size_t comma = line.rfind(',');
        if (comma == std::string::npos) continue;
        char check[16];
        std::snprintf(check, sizeof check, "%08x", tarnovit::journal::crc32(std::string_view(line).substr(0, comma + 1)));
        line = line.substr(0, comma + 1) + check;
        if (auto rec = tarnovit::journal::parse_line(line)) round_trip(*rec);
    }
    return 0;
}
