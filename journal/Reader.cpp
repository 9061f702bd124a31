/*
 * Reads journal text back into records and inputs kept in separate lists, with input_at holding
 * where each input stood among the records. read_recent picks the newest daily files, read_file
 * parses each through read_text, and append joins the results. Lines that fail to parse are
 * counted and passed over, so one damaged line does not cost the rest of its file.
 */
#include "journal/Reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnovit::journal {

ReadResult read_text(std::string_view text) {
    ReadResult out;
    const std::string header = header_line();
    const std::string_view header_text(header.data(), header.size() - 1);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.torn_tail = true;
            break;
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line == header_text) continue;
        if (auto r = parse_line(line)) {
            out.records.push_back(std::move(*r));
        } else if (auto in = parse_input_line(line)) {
            out.inputs.push_back(std::move(*in));
            // Three records read so far give 3; inputs that follow one another share the same
            // number.
            out.input_at.push_back(out.records.size());
        } else {
            ++out.bad_lines;
        }
    }
    return out;
}

ReadResult read_file(const std::string& path, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "журнал \"" + path + "\" не открывается: " + std::strerror(errno);
        return {};
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    return read_text(ss.str());
}

std::vector<std::string> journal_files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // Ten characters of date and four of ".csv" make 14.
        if (name.size() == 14 && name.ends_with(".csv") && days_of_date(name.substr(0, 10)) &&
            e.is_regular_file(ec))
            out.push_back(e.path().string());
    }
    // Dates of fixed width, year first, sort as text in the order of time.
    std::sort(out.begin(), out.end());
    return out;
}

void append(ReadResult& out, ReadResult&& more) {
    out.bad_lines += more.bad_lines;
    out.torn_tail = out.torn_tail || more.torn_tail;
    // Must come before the records are moved over, as the shift is the old record count: with 10
    // records in `out`, a position of 2 becomes 12.
    for (std::size_t k = 0; k < more.inputs.size(); ++k) {
        out.inputs.push_back(std::move(more.inputs[k]));
        out.input_at.push_back(out.records.size() + more.input_at[k]);
    }
    for (Record& rec : more.records) out.records.push_back(std::move(rec));
}

ReadResult read_recent(const std::string& dir, int days, std::string& error) {
    const std::vector<std::string> files = journal_files(dir);
    ReadResult out;
    // Five files and days = 2 start at index 3; zero or fewer days read nothing.
    const std::size_t from = files.size() > static_cast<std::size_t>(std::max(days, 0)) ? files.size() - days : 0;
    for (std::size_t i = from; i < files.size(); ++i) {
        append(out, read_file(files[i], error));
    }
    return out;
}

} // namespace tarnovit::journal
