/*
 * Collects the journal records from a start time on into memory, counts the ticks among them, then
 * writes every event and an even choice of ticks as CSV. The count has to come first, because it
 * sets the step between kept ticks.
 */
#include "web/JournalCsv.h"

#include "journal/Reader.h"
#include "journal/Record.h"

#include <filesystem>

namespace tarnovit::web {

bool journal_csv(const std::string& dir, const JournalQuery& query, std::string& csv, std::string& error) {
    constexpr std::int64_t kDayMs = 86400000;
    // Files are named by the local date: a day either side of the UTC date covers every offset.
    const std::int64_t first_day = query.from_ms / kDayMs - 1;
    std::vector<journal::Record> records;
    for (const std::string& path : journal::journal_files(dir)) {
        const auto day = journal::days_of_date(std::filesystem::path(path).stem().string());
        if (!day || *day < first_day) continue;
        std::string why;
        journal::ReadResult r = journal::read_file(path, why);
        for (journal::Record& rec : r.records) {
            if (rec.wall_ms < query.from_ms) continue;
            // The limit applies before thinning, so a small query.points does not make a long span
            // acceptable.
            if (records.size() >= kJournalMaxRecords) {
                error = "слишком длинный промежуток (больше " + std::to_string(kJournalMaxRecords) +
                        " записей): задайте from позже";
                return false;
            }
            records.push_back(std::move(rec));
        }
    }
    std::size_t ticks = 0;
    for (const auto& r : records) ticks += r.event ? 0 : 1;
    // Rounded up so the step does not overshoot points: 1000 ticks for 300 points give (1000 +
    // 299) / 300 = 4, so 250 ticks, plus the last record.
    const std::size_t step = query.points > 0 && ticks > query.points ? (ticks + query.points - 1) / query.points : 1;
    csv = journal::header_line();
    std::size_t tick = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const journal::Record& r = records[i];
        const bool last = i + 1 == records.size();
        if (!r.event && tick++ % step != 0 && !last) continue;
        csv += journal::format_line(r);
    }
    return true;
}

} // namespace tarnovit::web
