#pragma once
// The virtual port file, read by the column simulator, the tests and the benchmarks.
//
// Layout: bytes 0..8 are "last NNN\n", the last byte written (decimal, three digits), rewritten
// in place at every write; after it one line per write, "<us> <address> <byte>\n", with <us> the
// CLOCK_MONOTONIC time of the write in microseconds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::port {

struct PortRecord {
    std::int64_t us = 0; // CLOCK_MONOTONIC, microseconds
    std::uint16_t address = 0;
    std::uint8_t byte = 0;

    bool operator==(const PortRecord&) const = default;
};

inline constexpr std::size_t virtual_port_header_size = 9;

// "last 005\n" for 5.
std::string virtual_port_header(std::uint8_t byte);

// The byte of a header; nullopt unless `text` starts with a well-formed header.
std::optional<std::uint8_t> parse_virtual_port_header(std::string_view text);

// The last byte written; nullopt for a missing or short file or one without a valid header.
std::optional<std::uint8_t> read_last_byte(const std::string& path);

// Every complete record in the file, oldest first. Malformed lines and an unfinished last line
// (a write in progress) are left out; a file without a valid header gives none.
std::vector<PortRecord> read_records(const std::string& path);

} // namespace tarnovit::port
