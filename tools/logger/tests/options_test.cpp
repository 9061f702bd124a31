#include "tools/logger/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnovit::logger {
namespace {

ParsedCommandLine parse(std::vector<std::string_view> args)
{
    return parse_command_line(args);
}

TEST(CommandLine, DefaultsNeedOnlyTheLog)
{
    const ParsedCommandLine parsed = parse({"--log", "keeper.log"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.command, Command::run);
    EXPECT_EQ(parsed.options.log, "keeper.log");
    EXPECT_EQ(parsed.options.devices, "/sys/bus/w1/devices");
    EXPECT_EQ(parsed.options.period_seconds, 1.0);
    EXPECT_EQ(parsed.options.speed, 1.0);
    EXPECT_FALSE(parsed.options.once);
    EXPECT_FALSE(parsed.options.sensors.has_value());
    EXPECT_EQ(parsed.options.config, "");
}

TEST(CommandLine, TakesEveryOption)
{
    const ParsedCommandLine parsed =
        parse({"--devices", "/tmp/w1", "--log=/tmp/a b.log", "--period", "0.25", "--speed=60",
               "--once", "--sensor", "28-1", "--sensor", "", "--sensor", "28-3"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.devices, "/tmp/w1");
    EXPECT_EQ(parsed.options.log, "/tmp/a b.log");
    EXPECT_EQ(parsed.options.period_seconds, 0.25);
    EXPECT_EQ(parse({"--log", "l", "--period", "0.001"}).options.period_seconds, 0.001);
    EXPECT_EQ(parsed.options.speed, 60.0);
    EXPECT_TRUE(parsed.options.once);
    EXPECT_EQ(parsed.options.sensors, (SensorMap{"28-1", "", "28-3", "", ""}));
}

TEST(CommandLine, SensorListLeavesEmptyEntriesEmpty)
{
    const ParsedCommandLine parsed = parse({"--log", "l", "--sensors", "28-1,,28-3,"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.sensors, (SensorMap{"28-1", "", "28-3", "", ""}));
}

TEST(CommandLine, HelpAndVersionNeedNoLog)
{
    EXPECT_EQ(parse({"--help"}).command, Command::help);
    EXPECT_EQ(parse({"--version"}).command, Command::version);
    EXPECT_EQ(parse({"--version"}).error, "");
}

TEST(CommandLine, RejectsBadUsage)
{
    const std::vector<std::vector<std::string_view>> cases = {
        {},
        {"--period", "1"},
        {"--log"},
        {"--log", ""},
        {"--log", "l", "--bogus"},
        {"--log", "l", "extra"},
        {"--log", "l", "--period", "0"},
        {"--log", "l", "--period", "-1"},
        {"--log", "l", "--period", "1s"},
        {"--log", "l", "--period", "inf"},
        {"--log", "l", "--period", "0.0009"},  // below 1 ms
        {"--log", "l", "--period", "1e300"},   // above a day
        {"--log", "l", "--period", "86401"},
        {"--log", "l", "--speed", "nan"},
        {"--log", "l", "--speed", ""},
        {"--log", "l", "--once=yes"},
        {"--log", "l", "--sensors", "a,b,c,d,e,f"},
        {"--log", "l", "--sensor", "a", "--sensor", "b", "--sensor", "c", "--sensor", "d",
         "--sensor", "e", "--sensor", "f"},
        {"--log", "l", "--sensor", "../etc"},
        {"--log", "l", "--sensors", "28-1,a/b"},
        {"--log", "l", "--sensor", "28-1", "--config", "map.txt"},
        {"--log", "l", "--sensors", "28-1", "--sensors", "28-2"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (std::string_view arg : args)
            joined += "[" + std::string(arg) + "]";
        SCOPED_TRACE(joined);
        EXPECT_NE(parse(args).error, "");
    }
}

TEST(SensorConfig, LineKIsColumnK)
{
    struct Case {
        const char* label;
        const char* text;
        SensorMap expected;
    };
    const Case cases[] = {
        {"all five", "28-1\n28-2\n28-3\n28-4\n28-5\n", {"28-1", "28-2", "28-3", "28-4", "28-5"}},
        {"empty lines are empty columns", "\n28-2\n\n28-4", {"", "28-2", "", "28-4", ""}},
        {"CR LF and blanks", " 28-1 \r\n\r\n28-3\r\n", {"28-1", "", "28-3", "", ""}},
        {"trailing empty lines", "28-1\n\n\n\n\n\n\n", {"28-1", "", "", "", ""}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SensorMap map;
        std::string error;
        EXPECT_TRUE(parse_sensor_config(c.text, map, error)) << error;
        EXPECT_EQ(map, c.expected);
    }

    SensorMap map;
    std::string error;
    EXPECT_FALSE(parse_sensor_config("1\n2\n3\n4\n5\n6\n", map, error));
    EXPECT_NE(error.find("6"), std::string::npos) << error;
    EXPECT_FALSE(parse_sensor_config("28-1\n../x\n", map, error));
    EXPECT_NE(error.find("2"), std::string::npos) << error;
}

} // namespace
} // namespace tarnovit::logger
