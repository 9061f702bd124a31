// /journal.csv from real daily files of the run journal: the span asked for, the thinning for a
// phone, the lines the reader refuses.

#include "journal/Record.h"
#include "web/JournalCsv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tarnovit::web {
namespace {

// Exactly 20444 days of 86400000 ms since the epoch, so a time just below it belongs to the file
// of the 21st.
constexpr std::int64_t kDay0 = 1766361600000;  // 2025-12-22T00:00:00Z

// Times before kDay0 give a negative mono_ms, as for the records of the 21st.
journal::Record record(std::int64_t wall_ms, bool event = false) {
    journal::Record r;
    r.wall_ms = wall_ms;
    r.mono_ms = wall_ms - kDay0;
    r.event = event;
    r.readings = {"70.1", "71.2", "60", "", ""};
    r.thresholds = {"78.4", "78.6", "90", "40", "30"};
    if (event) {
        r.rule = "valve_close";
        // The comma inside the reason makes every event line depend on the CSV quoting:
        // format_line and parse_line must agree on it, or the event is lost from the counts below.
        r.reason = "дефлегматор 79.9 > порог 78.4, клапан закрыт";
    }
    return r;
}

class JournalCsvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at once out of each other's directory;
        // remove_all then clears what an earlier run with the same id left.
        dir = std::filesystem::temp_directory_path() / ("tarnovit-journal-csv-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The tail goes out as it stands, after the formatted records and with no newline added, so a
    // test can end a file in the middle of a line.
    void write(const std::string& date, const std::vector<journal::Record>& records, const std::string& tail = "") {
        std::ofstream out(dir / (date + ".csv"), std::ios::binary);
        out << journal::header_line();
        for (const auto& r : records) out << journal::format_line(r);
        out << tail;
    }
    std::vector<std::string> lines(const std::string& csv) {
        std::vector<std::string> out;
        // Only text closed by a newline counts as a line: "a\nb" gives just "a".
        for (std::size_t at = 0, eol; (eol = csv.find('\n', at)) != std::string::npos; at = eol + 1)
            out.push_back(csv.substr(at, eol - at));
        return out;
    }
    std::filesystem::path dir;
};

TEST_F(JournalCsvTest, FromATimeAcrossDailyFiles) {
    // The second record lies exactly on the start of the span and must be returned; the first, a
    // second earlier, must not.
    write("2025-12-21", {record(kDay0 - 2000), record(kDay0 - 1000)});
    write("2025-12-22", {record(kDay0 + 1000), record(kDay0 + 2000, true), record(kDay0 + 3000)},
          "garbled,line\n2025-12-22T00:00:04");
    std::string csv, error;
    ASSERT_TRUE(journal_csv(dir.string(), {kDay0 - 1000, 0}, csv, error)) << error;
    const auto got = lines(csv);
    ASSERT_EQ(got.size(), 5u) << csv;  // header, one line of the 21st, three of the 22nd
    EXPECT_EQ(got[0] + "\n", journal::header_line());
    EXPECT_EQ(journal::parse_line(got[1])->wall_ms, kDay0 - 1000);
    EXPECT_EQ(journal::parse_line(got[4])->wall_ms, kDay0 + 3000);
    // A file of days before the span is not read at all.
    ASSERT_TRUE(journal_csv(dir.string(), {kDay0 + 3 * 86400000LL, 0}, csv, error));
    // Only the header is left. The same csv string held five lines before, so the call has to
    // replace its text, not append to it.
    EXPECT_EQ(lines(csv).size(), 1u);
}

TEST_F(JournalCsvTest, ThinnedTicksKeepEveryEventAndTheLast) {
    std::vector<journal::Record> day;
    // Events fall at i = 7, 257, 507 and 757, which leaves 996 ticks to thin.
    for (int i = 0; i < 1000; ++i) day.push_back(record(kDay0 + i * 2000, i % 250 == 7));
    write("2025-12-22", day);
    std::string csv, error;
    ASSERT_TRUE(journal_csv(dir.string(), {kDay0, 100}, csv, error)) << error;
    std::size_t ticks = 0, events = 0;
    std::int64_t last = 0;
    for (const std::string& line : lines(csv)) {
        const auto r = journal::parse_line(line);
        if (!r) continue;
        (r->event ? events : ticks) += 1;
        last = r->wall_ms;
    }
    EXPECT_EQ(events, 4u);
    // One tick above the 100 asked for is allowed, since the last record stays even when the
    // thinning would skip it. The lower bound catches thinning that drops too much.
    EXPECT_LE(ticks, 101u);
    EXPECT_GE(ticks, 90u);
    // Record 999 is a tick (999 % 250 is 249), so it is here as the last record and not as an
    // event.
    EXPECT_EQ(last, kDay0 + 999 * 2000);
}

TEST_F(JournalCsvTest, NoJournalYetIsAnEmptyOne) {
    std::string csv, error;
    ASSERT_TRUE(journal_csv((dir / "none").string(), {0, 0}, csv, error)) << error;
    EXPECT_EQ(csv, journal::header_line());
}

} // namespace
} // namespace tarnovit::web
