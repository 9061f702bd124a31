/*
 * Checks how raw log text is cut into lines stamped with milliseconds that run on across midnight,
 * and how a time of day is parsed and printed. The splitter gets literal text and fills a
 * FeedStats beside the lines, so both are checked against the same input.
 */
#include "tools/replay/LogFeed.h"

#include <gtest/gtest.h>

namespace tarnovit::replay {
namespace {

TEST(LogFeed, TimesCarryOverMidnightAndNeverGoBack) {
    FeedStats stats;
    const std::string text =
        "23:59:58      78.1\r\n"
        "garbage\r\n"
        "23:59:59      78.2\r\n"
        "00:00:01      78.3\r"        // a lone CR ends a line too
        "23:00:00      78.4\r\n"      // set back an hour, not a new day: at the cadence (2 s)
        "00:00:05      78.5\nstill\r\n"  // a lone LF does not end a line
        "00:00:07      78.6";         // being written: no terminator
    const auto lines = split_log(text, stats);
    ASSERT_EQ(lines.size(), 7u);
    const std::int64_t day = 86'400'000;
    EXPECT_EQ(lines[0].log_ms, (23 * 3600 + 59 * 60 + 58) * 1000LL);
    // A line with no time takes that of the line before it and counts as untimed.
    EXPECT_EQ(lines[1].log_ms, lines[0].log_ms);
    EXPECT_EQ(lines[3].log_ms, day + 1000);
    // The step before, 23:59:59 to 00:00:01, was 2 s, so this line lands at day + 1000 + 2000
    // whatever its own clock reads.
    EXPECT_EQ(lines[4].log_ms, day + 3000);
    EXPECT_EQ(lines[5].log_ms, day + 5000) << "set right again: no gap";
    EXPECT_EQ(lines[5].bytes, "00:00:05      78.5\nstill\r\n");
    EXPECT_EQ(lines[5].log_ms, day + 5000);
    EXPECT_EQ(stats.untimed, 1u);
    EXPECT_EQ(stats.out_of_order, 1u);
    EXPECT_EQ(stats.days, 2);
    // Terminators stay in each line's bytes, so plain joining must rebuild the input.
    std::string joined;
    for (const auto& l : lines) joined += l.bytes;
    EXPECT_EQ(joined, text) << "every byte is fed, as recorded";
    EXPECT_EQ(lines[6].log_ms, day + 7000);
}

TEST(LogFeed, LinesBeforeTheFirstTimeTakeItAndTimesParseStrictly) {
    FeedStats stats;
    const auto lines = split_log("header\r\n12:00:00 1\r\n", stats);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].log_ms, 12 * 3600 * 1000LL);
    for (const char* bad : {"24:00:00", "12:60:00", "12:00", "1a:00:00", "12-00-00", ""})
        EXPECT_EQ(parse_time_of_day(bad), -1) << bad;
    // Surrounding blanks are accepted: 1 * 3600 + 2 * 60 + 3 = 3723 s.
    EXPECT_EQ(parse_time_of_day(" 01:02:03 "), 3723000);
    EXPECT_EQ(format_log_time(86'400'000 + 3723000), "+1д 01:02:03");
}

} // namespace
} // namespace tarnovit::replay
