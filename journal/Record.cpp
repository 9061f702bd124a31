/*
 * Converts both kinds of journal line to text and back, and guards each line with a CRC-32 as its
 * last field. The format functions join the fields and let put_check close the line; the parse
 * functions verify that check first, then split the line and test its fields, giving nullopt at
 * the first mismatch. Tick and event lines use CSV quoting, input lines use %XX escapes, so each
 * kind has its own splitter. The calendar arithmetic under format_time and parse_time works
 * without the system's time zone data. A change to a format function needs the same change in its
 * parser.
 */
#include "journal/Record.h"

#include "journal/Columns.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace tarnovit::journal {
namespace {

// Each entry is the result of eight single-bit steps for one byte value, so crc32 needs one lookup
// per byte. The constant is the reflected CRC-32 polynomial, which is why the shifts go right.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day is its last day; January and February
    // belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment makes
    // the division round down for negative years too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0, and 1 April gives (153 * 1 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, so the latter comes out as 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d;
};
// The inverse of days_from_civil, with the same eras and the same year from March.
constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing. Day 1460 is the 29 February that
    // ends year 3: 1459 / 365 gives 3, where the plain 1460 / 365 would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they were taken from.
    return {y + (m <= 2), m, d};
}

// Rounds down where `/` rounds towards zero: -1 ms over a day's length gives day -1, so a time
// just before 1970 falls at 23:59:59.999 of the day before and not at a negative time of day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Blanks for line breaks: a record is one line.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch == '\r' || ch == '\n') ch = ' ';
    return out;
}

// Quotes a field only when it holds a comma or a quote, and doubles the quotes inside. Line breaks
// are not handled here, so callers pass the text through one_line first.
void put_field(std::string& line, std::string_view text) {
    if (text.find_first_of(",\"") == std::string_view::npos) {
        line += text;
        return;
    }
    line += '"';
    for (char ch : text) {
        if (ch == '"') line += '"';
        line += ch;
    }
    line += '"';
}

// Splits one CSV line; false for an unclosed quote or text after a closing quote.
bool split(std::string_view line, std::vector<std::string>& out) {
    std::size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != ',') return false;
        } else {
            while (i < line.size() && line[i] != ',') {
                // put_field quotes any field that holds a quote, so a bare one cannot come from
                // the writer.
                if (line[i] == '"') return false;
                field += line[i++];
            }
        }
        out.push_back(std::move(field));
        // Stops early on a line with too many fields instead of collecting them all.
        if (out.size() > kColumnCount) return false;
        if (i >= line.size()) return true;
        // A comma at the very end still opens one more, empty field: "a," gives two.
        ++i;  // the comma
    }
}

// The number must fill the field: from_chars takes no leading blank or plus sign, the end test
// refuses "12x", and a value too large for T comes back as an error.
template <typename T> bool whole_number(std::string_view s, T& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Reads exactly `n` digits at a fixed place; a sign or a blank fails, which from_chars would not
// ensure for a minus.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (v == a) return true;
    return false;
}

} // namespace

namespace {

// The comma goes in before the sum is taken, so the check covers it; checked() sums up to and
// including that comma as well.
void put_check(std::string& line) {
    line += ',';
    char check[16];
    std::snprintf(check, sizeof check, "%08x", crc32(line));
    line += check;
    line += '\n';
}

// A line whose check holds, without its CR and its check; nullopt for a torn or garbled line.
std::optional<std::string_view> checked(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t last_comma = line.rfind(',');
    // The last comma and eight hex digits make 9 characters.
    if (last_comma == std::string_view::npos || line.size() - last_comma != 9) return std::nullopt;
    std::uint32_t check = 0;
    const std::string_view hex = line.substr(last_comma + 1);
    for (char ch : hex) {
        // Lower case only, as put_check writes it with %08x.
        int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
        if (v < 0) return std::nullopt;
        check = check << 4 | static_cast<std::uint32_t>(v);
    }
    if (crc32(line.substr(0, last_comma + 1)) != check) return std::nullopt;
    // The writer puts no line break inside a record.
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    return line.substr(0, last_comma);
}

// One rule for both directions: escape_bytes escapes by it and unescape_bytes refuses by it, so a
// change here also changes which existing lines can be read.
bool needs_escape(unsigned char b) { return b < 0x20 || b >= 0x7F || b == '%' || b == ',' || b == '"'; }

} // namespace

// The common CRC-32, as in zip and PNG, with the register inverted at the start and the end:
// "123456789" gives cbf43926.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Shifts the time by the offset and then splits it as if it were UTC: wall_ms 0 with an offset of
// 10800 gives 1970-01-01T03:00:00.000+03:00.
std::string format_time(std::int64_t wall_ms, int utc_offset_s) {
    const std::int64_t local_ms = wall_ms + static_cast<std::int64_t>(utc_offset_s) * 1000;
    const std::int64_t days = floor_div(local_ms, 86400000);
    const std::int64_t in_day = local_ms - days * 86400000;
    const Civil c = civil_from_days(days);
    // The sign is printed on its own, so hours and minutes come from the absolute value: -16200
    // gives -04:30.
    const int off = utc_offset_s < 0 ? -utc_offset_s : utc_offset_s;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<long long>(c.y), c.m,
                  c.d, static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000), utc_offset_s < 0 ? '-' : '+',
                  off / 3600, off / 60 % 60);
    return buf;
}

std::optional<std::pair<std::int64_t, int>> parse_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS.mmm+HH:MM
    if (t.size() != 29 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.' || (t[23] != '+' && t[23] != '-') || t[26] != ':')
        return std::nullopt;
    int y, mo, d, h, mi, s, ms, oh, om;
    if (!digits(t, 0, 4, y) || !digits(t, 5, 2, mo) || !digits(t, 8, 2, d) || !digits(t, 11, 2, h) ||
        !digits(t, 14, 2, mi) || !digits(t, 17, 2, s) || !digits(t, 20, 3, ms) || !digits(t, 24, 2, oh) ||
        !digits(t, 27, 2, om))
        return std::nullopt;
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || oh > 23 || om > 59)
        return std::nullopt;
    const int offset = (t[23] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    const std::int64_t local_ms = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400000 +
                                  ((h * 60 + mi) * 60 + s) * 1000LL + ms;
    // The text shows local time, so the offset is taken off again: 06:10 at +03:00 is 03:10 UTC.
    return std::make_pair(local_ms - offset * 1000LL, offset);
}

// Taken from the local time, so a new daily file begins at local midnight and not at UTC midnight.
std::string local_date(const Record& r) { return format_time(r.wall_ms, r.utc_offset_s).substr(0, 10); }

std::optional<std::int64_t> days_of_date(std::string_view date) {
    int y, m, d;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !digits(date, 0, 4, y) || !digits(date, 5, 2, m) ||
        !digits(date, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// Carries no check field. Writer::written_by_journal compares a file's first bytes with this text,
// so after a change to the column names, files with the old header are no longer removed by age,
// and the reader counts their header as a bad line.
std::string header_line() {
    std::string h;
    for (std::size_t i = 0; i < kColumnNames.size(); ++i) {
        if (i) h += ',';
        h += kColumnNames[i];
    }
    return h + "\n";
}

// The fields go out in the order that the column indexes in parse_line expect; the two must be
// changed together.
std::string format_line(const Record& r) {
    std::string line;
    line.reserve(256);
    line += format_time(r.wall_ms, r.utc_offset_s);
    line += ',';
    line += std::to_string(r.mono_ms);
    line += r.event ? ",event" : ",tick";
    for (const std::string& v : r.readings) {
        line += ',';
        put_field(line, one_line(v));
    }
    for (const std::string& v : r.thresholds) {
        line += ',';
        put_field(line, one_line(v));
    }
    line += ',';
    line += std::to_string(r.port);
    for (const std::string* v : {&r.valve, &r.lift, &r.cooling, &r.system, &r.rule, &r.reason, &r.news}) {
        line += ',';
        put_field(line, one_line(*v));
    }
    put_check(line);
    return line;
}


// "a,b" becomes "a%2Cb". With commas and quotes escaped, parse_input_line can split at each comma
// without any quoting.
std::string escape_bytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (!needs_escape(b)) {
            out += static_cast<char>(b);
            continue;
        }
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::optional<std::string> unescape_bytes(std::string_view text) {
    auto hex = [](char ch) {
        return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b != '%') {
            // Only the writer's own form: every byte it escapes must come escaped.
            if (needs_escape(b)) return std::nullopt;
            out += static_cast<char>(b);
            continue;
        }
        // Two characters must follow the percent sign, so a text ending in "%4" fails.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const unsigned char v = static_cast<unsigned char>(hi << 4 | lo);
        // An escape for a byte that needs none, such as %41 for "A", is refused, which leaves one
        // valid text for each byte string.
        if (!needs_escape(v)) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
    }
    return out;
}

std::string format_input_line(const Input& in) {
    std::string line;
    line.reserve(64 + in.value.size());
    line += format_time(in.wall_ms, in.utc_offset_s);
    line += ',';
    line += std::to_string(in.mono_ms);
    line += ",input,";
    line += escape_bytes(in.what);
    line += ',';
    line += escape_bytes(in.name);
    line += ',';
    line += escape_bytes(in.value);
    put_check(line);
    return line;
}

std::optional<Input> parse_input_line(std::string_view whole) {
    const auto line = checked(whole);
    if (!line) return std::nullopt;
    std::vector<std::string_view> f;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line->find(',', start);
        f.push_back(line->substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // Six fields are wanted; a seventh is enough to know that the line is wrong.
        if (comma == std::string_view::npos || f.size() > 6) break;
        start = comma + 1;
    }
    if (f.size() != 6 || f[2] != "input") return std::nullopt;
    Input in;
    auto when = parse_time(f[0]);
    if (!when) return std::nullopt;
    in.wall_ms = when->first;
    in.utc_offset_s = when->second;
    if (!whole_number(f[1], in.mono_ms)) return std::nullopt;
    auto what = unescape_bytes(f[3]), name = unescape_bytes(f[4]), value = unescape_bytes(f[5]);
    // The name and value may be empty, as for a first start without a settings file, but an input
    // has to say what it is.
    if (!what || what->empty() || !name || !value) return std::nullopt;
    in.what = std::move(*what);
    in.name = std::move(*name);
    in.value = std::move(*value);
    return in;
}

std::optional<Record> parse_line(std::string_view whole) {
    // Used only as a gate: its result has the check cut off, while kColumnCount counts the check
    // column, so the split below runs on the line with the check still in it.
    if (!checked(whole)) return std::nullopt;
    std::string_view line = whole;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> f;
    if (!split(line, f) || f.size() != kColumnCount) return std::nullopt;
    Record r;
    auto when = parse_time(f[kTime]);
    if (!when) return std::nullopt;
    r.wall_ms = when->first;
    r.utc_offset_s = when->second;
    if (!whole_number(f[kMonoMs], r.mono_ms)) return std::nullopt;
    if (f[kKind] != "tick" && f[kKind] != "event") return std::nullopt;
    r.event = f[kKind] == "event";
    // Relies on the five reading columns, and the five threshold columns, having consecutive
    // indexes.
    for (int i = 0; i < 5; ++i) {
        r.readings[i] = f[kReading1 + i];
        r.thresholds[i] = f[kThreshold1 + i];
    }
    if (!whole_number(f[kPort], r.port) || r.port < 0 || r.port > 255) return std::nullopt;
    // The words that Recorder::fill_state writes. A new state word has to be added here too, or
    // its lines are read back as bad; readings, thresholds, rule, reason and news are free text.
    if (!one_of(f[kValve], {"open", "closed"}) || !one_of(f[kLift], {"up", "down", "stop"}) ||
        !one_of(f[kCooling], {"on", "off"}) || !one_of(f[kSystem], {"run", "stop"}))
        return std::nullopt;
    r.valve = f[kValve];
    r.lift = f[kLift];
    r.cooling = f[kCooling];
    r.system = f[kSystem];
    r.rule = f[kRule];
    r.reason = f[kReason];
    r.news = f[kNews];
    return r;
}

} // namespace tarnovit::journal
