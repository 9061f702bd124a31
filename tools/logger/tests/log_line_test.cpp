#include "tools/logger/LogLine.h"
#include "tools/logger/SimulatedClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarnovit::logger {
namespace {

TEST(FormatColumn, RightAlignsOneDecimalInNineCharacters)
{
    struct Case {
        const char* label;
        Reading millidegrees;
        const char* text;
    };
    const Case cases[] = {
        {"typical", 78100, "     78.1"},
        {"rounds down", 23125, "     23.1"},
        {"half rounds up", 23150, "     23.2"},
        {"whole degrees keep their decimal", 85000, "     85.0"},
        {"three digits", 125000, "    125.0"},
        {"negative", -10500, "    -10.5"},
        {"negative half rounds away from zero", -1250, "     -1.3"},
        {"small negative rounds to plain zero", -40, "      0.0"},
        {"zero", 0, "      0.0"},
        {"widest that fits", 2147483600, "2147483.6"},
        {"too wide stays empty", -2147483600, "         "},
        {"no reading", std::nullopt, "         "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(format_column(c.millidegrees), c.text);
    }
}

TEST(FormatLogLine, PutsEveryFieldAtItsFixedPosition)
{
    const std::string line =
        format_log_line("12:34:56", {78100, std::nullopt, -10500, 23125, 125000});

    // 1-based positions, as the reader cuts them.
    const auto at = [&line](std::size_t first, std::size_t last) {
        return line.substr(first - 1, last - first + 1);
    };
    ASSERT_EQ(line.size(), 60u);
    EXPECT_EQ(at(1, 8), "12:34:56");
    EXPECT_EQ(at(10, 18), "     78.1");
    EXPECT_EQ(at(20, 28), "         ");
    EXPECT_EQ(at(30, 38), "    -10.5");
    EXPECT_EQ(at(40, 48), "     23.1");
    EXPECT_EQ(at(50, 58), "    125.0");
    for (std::size_t gap : {9u, 19u, 29u, 39u, 49u})
        EXPECT_EQ(at(gap, gap), " ") << "position " << gap;
    EXPECT_EQ(at(59, 60), "\r\n");
    EXPECT_EQ(line.find_first_of("\r\n"), 58u) << "a terminator inside the line";
}

TEST(FormatLogLine, KeepsTheLayoutWithoutAnyReading)
{
    EXPECT_EQ(format_log_line("00:00:07", {}), "00:00:07" + std::string(50, ' ') + "\r\n");
}

class WithTimeZone : public ::testing::Test {
protected:
    void set_zone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(WithTimeZone, ClockFieldIsLocalTime)
{
    const std::time_t when = 45296; // 12:34:56 UTC
    set_zone("UTC");
    EXPECT_EQ(format_clock(when), "12:34:56");
    set_zone("XYZ-3");
    EXPECT_EQ(format_clock(when), "15:34:56");
    set_zone("UTC");
    EXPECT_EQ(format_clock(when + 12 * 3600), "00:34:56");
}

TEST(SimulatedClock, RunsSpeedTimesRealTimeFromTheStart)
{
    const SimulatedClock real_time(1000.5, 1);
    EXPECT_EQ(real_time.at(0), 1000);
    EXPECT_EQ(real_time.at(0.6), 1001);

    const SimulatedClock fast(1000.5, 60);
    EXPECT_EQ(fast.at(0), 1000);
    EXPECT_EQ(fast.at(2), 1120);
    EXPECT_EQ(fast.at(0.25), 1015);
}

} // namespace
} // namespace tarnovit::logger
