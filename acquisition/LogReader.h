#pragma once
// The outside logger's log: only its last line is read, from the end of the file backwards.

#include "acquisition/LogFileOps.h"
#include "core/TickError.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnovit::acquisition {

// A last line of up to this many bytes is always read whole; the reader never reads more than
// a few bytes beyond it from the end of the file. A longer last line reads as an empty line: a
// line that long holds no valid reading.
constexpr std::size_t kLastLineBound = 64 * 1024;

// A log that cannot be opened or read; `err` is the errno value of the failure (ENOENT: the path
// names nothing, which a logger started afresh may mend; EINVAL for an empty path).
class LogReadError : public TickError {
public:
    LogReadError(const std::string& description, int e) : TickError(description), err(e) {}
    int err;
};

// The last line of the file without its terminator ("" when the file holds no line). Lines end
// at CR LF or CR; a lone LF does not end a line. The file is opened read-only, never locked,
// and closed on every path. A file that cannot be opened or read throws LogReadError naming it.
std::string read_last_line(const std::string& path);
// The same through another file layer (the host's, in memory).
std::string read_last_line(LogFileOps& ops, const std::string& path);

// The text at 1-based positions [first, first + width) with blanks (spaces only) trimmed; what
// is present of it when the line is shorter.
std::string log_field(std::string_view line, std::size_t first, std::size_t width);
inline std::string reading_time(std::string_view line) { return log_field(line, 1, 8); }
// Sensor column k (1..5) starts at position 10k, 9 characters wide.
inline std::string sensor_column(std::string_view line, int k) { return log_field(line, 10 * k, 9); }

} // namespace tarnovit::acquisition
