#include "tools/logger/Sensors.h"
#include "tools/logger/tests/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnovit::logger {
namespace {

using testing::TempDir;
using testing::write_file;

std::string w1_slave(const std::string& verdict, const std::string& data_end)
{
    return "72 01 4b 46 7f ff 0e 10 57 : crc=57 " + verdict + "\n"
           "72 01 4b 46 7f ff 0e 10 57 " + data_end + "\n";
}

TEST(ParseSensorFiles, TakesOnlyWellFormedValues)
{
    struct Case {
        const char* label;
        bool w1_format;
        std::string text;
        Reading expected;
    };
    const Case cases[] = {
        {"temperature", false, "23125\n", 23125},
        {"temperature below zero", false, "-10625\n", -10625},
        {"temperature without newline", false, "85000", 85000},
        {"temperature empty", false, "", std::nullopt},
        {"temperature not a number", false, "error\n", std::nullopt},
        {"temperature with trailing junk", false, "23125 x\n", std::nullopt},
        {"temperature with a fraction", false, "23.125\n", std::nullopt},
        {"w1_slave passed", true, w1_slave("YES", "t=23125"), 23125},
        {"w1_slave below zero", true, w1_slave("YES", "t=-1062"), -1062},
        {"w1_slave CRC failed", true, w1_slave("NO", "t=23125"), std::nullopt},
        {"w1_slave without CRC verdict", true, "72 01 4b 46\n72 01 t=23125\n", std::nullopt},
        {"w1_slave without value", true, w1_slave("YES", ""), std::nullopt},
        {"w1_slave malformed value", true, w1_slave("YES", "t=23a"), std::nullopt},
        {"w1_slave first line only", true, "72 01 4b 46 7f ff 0e 10 57 : crc=57 YES\n",
         std::nullopt},
        {"w1_slave empty", true, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.w1_format ? parse_w1_slave(c.text) : parse_temperature_file(c.text),
                  c.expected);
    }
}

class DevicesDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(devices() / "28-000000000001/temperature", "23125\n");
        write_file(devices() / "28-000000000002/w1_slave", w1_slave("YES", "t=-10500"));
        write_file(devices() / "28-000000000003/w1_slave", w1_slave("NO", "t=85000"));
        // A failing read: reading a directory gives EISDIR, whoever runs the test.
        std::filesystem::create_directories(devices() / "28-000000000004/temperature");
        write_file(devices() / "28-000000000005/temperature", "78100\n");
        write_file(devices() / "28-000000000005/w1_slave", w1_slave("YES", "t=11111"));
        std::filesystem::create_directories(devices() / "w1_bus_master1");
        write_file(devices() / "10-000000000009/w1_slave", w1_slave("YES", "t=20000"));
        write_file(dir_ / "outside/temperature", "99000\n");
    }

    std::filesystem::path devices() const { return dir_ / "devices"; }

    TempDir dir_;
};

TEST_F(DevicesDirectory, ReadsEachSensorOrLeavesItEmpty)
{
    struct Case {
        const char* id;
        Reading expected;
    };
    const Case cases[] = {
        {"28-000000000001", 23125},
        {"28-000000000002", -10500},
        {"28-000000000003", std::nullopt}, // CRC failure
        {"28-000000000004", std::nullopt}, // unreadable
        {"28-000000000005", 78100},        // temperature preferred over w1_slave
        {"28-00000000000f", std::nullopt}, // missing
        {"../outside", std::nullopt},      // not a device of this directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(read_sensor(devices(), c.id), c.expected);
    }
}

TEST_F(DevicesDirectory, ListsFamily28DevicesInSortedOrder)
{
    EXPECT_EQ(list_sensors(devices()),
              (std::vector<std::string>{"28-000000000001", "28-000000000002", "28-000000000003",
                                        "28-000000000004", "28-000000000005"}));
    EXPECT_TRUE(list_sensors(dir_ / "no-such-directory").empty());
}

TEST(ExtendSensorMap, AssignsNewDevicesToFreeColumnsOnly)
{
    SensorMap map{};
    extend_sensor_map(map, {"28-b", "28-d"});
    EXPECT_EQ(map, (SensorMap{"28-b", "28-d", "", "", ""}));

    // 28-b vanished, 28-a and 28-c appeared: nobody moves into another sensor's column.
    extend_sensor_map(map, {"28-a", "28-c", "28-d"});
    EXPECT_EQ(map, (SensorMap{"28-b", "28-d", "28-a", "28-c", ""}));

    extend_sensor_map(map, {"28-e", "28-f", "28-g"});
    EXPECT_EQ(map, (SensorMap{"28-b", "28-d", "28-a", "28-c", "28-e"}));
}

} // namespace
} // namespace tarnovit::logger
