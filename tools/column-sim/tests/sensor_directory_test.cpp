#include "tools/column-sim/SensorDirectory.h"

#include "tools/column-sim/tests/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace tarnovit::column_sim {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

struct W1Slave {
    std::vector<std::uint8_t> bytes;
    std::uint8_t crc = 0;
    bool yes = false;
    long millidegrees = 0;
};

bool read_hex_bytes(const std::string& line, std::vector<std::uint8_t>& bytes) {
    // Nine "xx " groups, lower-case hex as the kernel prints them.
    if (line.size() < 27) return false;
    for (std::size_t i = 0; i < 9; ++i) {
        const std::string group = line.substr(i * 3, 3);
        if (group[2] != ' ' || group.find_first_not_of("0123456789abcdef", 0) != 2) return false;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(group.substr(0, 2), nullptr, 16)));
    }
    return true;
}

// Parses a w1_slave file the way a reader of the kernel's format does.
::testing::AssertionResult parse_w1_slave(const std::string& text, W1Slave& out) {
    const auto fail = [&] { return ::testing::AssertionFailure() << "not in w1_slave format: " << text; };
    const auto lf = text.find('\n');
    if (lf == std::string::npos || text.back() != '\n' || text.find('\n', lf + 1) != text.size() - 1) {
        return fail();
    }
    const std::string first = text.substr(0, lf);
    const std::string second = text.substr(lf + 1, text.size() - lf - 2);
    std::vector<std::uint8_t> again;
    if (!read_hex_bytes(first, out.bytes) || !read_hex_bytes(second, again)) return fail();
    if (again != out.bytes) return ::testing::AssertionFailure() << "the two lines differ in bytes";
    const std::string crc_part = first.substr(27);
    if (crc_part.size() != 12 || crc_part.rfind(": crc=", 0) != 0) return fail();
    out.crc = static_cast<std::uint8_t>(std::stoi(crc_part.substr(6, 2), nullptr, 16));
    out.yes = crc_part.substr(8) == " YES";
    const std::string t_part = second.substr(27);
    if (t_part.rfind("t=", 0) != 0 || t_part.size() < 3 ||
        t_part.find_first_not_of("-0123456789", 2) != std::string::npos) {
        return fail();
    }
    out.millidegrees = std::stol(t_part.substr(2));
    return ::testing::AssertionSuccess();
}

TEST(SensorFiles, MatchAKnownSensorLine) {
    // A real DS18B20 at 23.125 degrees.
    EXPECT_EQ(w1_slave_file_text(370),
              "72 01 4b 46 7f ff 0e 10 57 : crc=57 YES\n72 01 4b 46 7f ff 0e 10 57 t=23125\n");
    EXPECT_EQ(temperature_file_text(370), "23125\n");
}

TEST(SensorFiles, DevicesDirectoryParsesBackToThePublishedTemperatures) {
    struct Case {
        double celsius;
        long millidegrees;  // at the sensor's 1/16 degree resolution
    };
    const Case cases[] = {{25.0, 25000}, {78.3125, 78312}, {-10.5, -10500}, {0.03, 0}, {200.0, 125000}};
    TempDir tmp;
    SensorDirectory dir(tmp.path("devices"));
    ASSERT_EQ(dir.prepare(), "");
    for (int k = 1; k <= sensor_count; ++k) {
        ASSERT_EQ(dir.publish(k, cases[k - 1].celsius), "");
    }
    for (int k = 1; k <= sensor_count; ++k) {
        SCOPED_TRACE(k);
        const std::string sensor = tmp.path("devices/28-00000000000" + std::to_string(k));
        ASSERT_TRUE(fs::is_directory(sensor));
        EXPECT_EQ(read_text(sensor + "/temperature"),
                  std::to_string(cases[k - 1].millidegrees) + "\n");
        W1Slave w;
        ASSERT_TRUE(parse_w1_slave(read_text(sensor + "/w1_slave"), w));
        EXPECT_TRUE(w.yes);
        EXPECT_EQ(w.crc, w.bytes[8]);
        EXPECT_EQ(dallas_crc8(w.bytes.data(), 8), w.crc);
        EXPECT_EQ(dallas_crc8(w.bytes.data(), 9), 0);  // a scratchpad with its CRC checks to 0
        EXPECT_EQ(w.millidegrees, cases[k - 1].millidegrees);
        const auto raw = static_cast<std::int16_t>(w.bytes[0] | (w.bytes[1] << 8));
        EXPECT_EQ(raw * 1000 / 16, cases[k - 1].millidegrees);
        // Nothing but the two files: the temporary ones were renamed into place.
        EXPECT_EQ(std::distance(fs::directory_iterator(sensor), fs::directory_iterator{}), 2);
    }
}

TEST(SensorFiles, RemovingASensorTakesItsDirectoryAndLeavesForeignFiles) {
    TempDir tmp;
    SensorDirectory dir(tmp.path("devices"));
    ASSERT_EQ(dir.prepare(), "");
    ASSERT_EQ(dir.publish(3, 84.0), "");
    ASSERT_EQ(dir.publish(4, 20.0), "");
    EXPECT_EQ(dir.remove(3), "");
    EXPECT_FALSE(fs::exists(dir.sensor_path(3)));
    EXPECT_TRUE(fs::exists(dir.sensor_path(4) + "/temperature"));
    EXPECT_EQ(dir.remove(3), "");  // already gone

    write_text(dir.sensor_path(4) + "/notes", "mine");
    EXPECT_NE(dir.remove(4), "");
    EXPECT_EQ(read_text(dir.sensor_path(4) + "/notes"), "mine");
    EXPECT_FALSE(fs::exists(dir.sensor_path(4) + "/temperature"));

    // A removed sensor is written again in full when published again.
    ASSERT_EQ(dir.publish(3, 84.0), "");
    EXPECT_EQ(read_text(dir.sensor_path(3) + "/temperature"), "84000\n");
}

TEST(SensorFiles, DevicesPathThatIsAFileIsReported) {
    TempDir tmp;
    write_text(tmp.path("devices"), "");
    SensorDirectory dir(tmp.path("devices"));
    EXPECT_NE(dir.prepare().find(tmp.path("devices")), std::string::npos);
}

} // namespace
} // namespace tarnovit::column_sim
