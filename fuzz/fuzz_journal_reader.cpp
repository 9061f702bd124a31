// The journal reader on any bytes: never crashes, and every record and input line it accepts
// writes back to the same line and reads back to the same record or input; an input's escaped
// bytes read back only in the writer's own form.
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

void round_trip(const tarnovit::journal::Input& in) {
    const std::string line = tarnovit::journal::format_input_line(in);
    auto back = tarnovit::journal::parse_input_line(std::string_view(line).substr(0, line.size() - 1));
    if (!back || !(*back == in)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tarnovit::journal::ReadResult r = tarnovit::journal::read_text(text);
    for (const auto& rec : r.records) round_trip(rec);
    for (const auto& in : r.inputs) round_trip(in);
    if (r.inputs.size() != r.input_at.size()) std::abort();
    if (auto bytes = tarnovit::journal::unescape_bytes(text); bytes && tarnovit::journal::escape_bytes(*bytes) != text)
        std::abort();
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
        if (auto in = tarnovit::journal::parse_input_line(line)) round_trip(*in);
    }
    return 0;
}
