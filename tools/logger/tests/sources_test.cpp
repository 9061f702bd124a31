// Source lines, the logger's config file, Modbus register decoding, IIO channels on a fixture
// sysfs tree, owserver replies and the pressure field of the log line.

#include "tools/logger/LogLine.h"
#include "tools/logger/LoggerConf.h"
#include "tools/logger/Owserver.h"
#include "tools/logger/Sources.h"
#include "tools/logger/tests/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarnovit::logger {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(SourceLine, NamesEachKindOrIsRefused)
{
    struct Case {
        const char* text;
        bool ok;
        SourceKind kind;
        std::string name, host;
        int port;
    };
    const Case cases[] = {
        {"w1:28-000000000001", true, SourceKind::w1, "28-000000000001", "", 0},
        {"owserver://127.0.0.1:4305/28.AABBCCDDEEFF", true, SourceKind::owserver,
         "/28.AABBCCDDEEFF/temperature", "127.0.0.1", 4305},
        {"owserver://pi/26.0102030405FF/B1-R1-A/pressure", true, SourceKind::owserver,
         "/26.0102030405FF/B1-R1-A/pressure", "pi", 4304},
        {"owserver://[::1]:4304/28.AABBCCDDEEFF/temperature12", true, SourceKind::owserver,
         "/28.AABBCCDDEEFF/temperature12", "::1", 4304},
        {"modbus-tcp://192.168.1.20", true, SourceKind::modbus_tcp, "", "192.168.1.20", 502},
        {"modbus-tcp://192.168.1.20:1502/", true, SourceKind::modbus_tcp, "", "192.168.1.20", 1502},
        {"modbus-rtu:/dev/ttyUSB0", true, SourceKind::modbus_rtu, "/dev/ttyUSB0", "", 0},
        {"iio:iio:device0/temp", true, SourceKind::iio, "iio:device0", "", 0},
        {"fixed:1013.25", true, SourceKind::fixed, "", "", 0},
        {"w1:../../etc", false, {}, "", "", 0},
        {"w1:", false, {}, "", "", 0},
        {"owserver://127.0.0.1:4304", false, {}, "", "", 0},
        {"owserver://127.0.0.1:4304/../settings", false, {}, "", "", 0},
        {"owserver://127.0.0.1:99999/28.AABBCCDDEEFF", false, {}, "", "", 0},
        {"owserver://:4304/28.AABBCCDDEEFF", false, {}, "", "", 0},
        {"modbus-tcp://host:502/7", false, {}, "", "", 0},
        {"modbus-rtu:ttyUSB0", false, {}, "", "", 0},
        {"iio:../iio:device0/temp", false, {}, "", "", 0},
        {"iio:iio:device0/../x", false, {}, "", "", 0},
        {"iio:iio:device0/Temp", false, {}, "", "", 0},
        {"fixed:high", false, {}, "", "", 0},
        {"28-000000000001", false, {}, "", "", 0},
        {"", false, {}, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SourceSpec spec;
        std::string error;
        ASSERT_EQ(parse_source(c.text, spec, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.name, c.name);
        EXPECT_EQ(spec.host, c.host);
        EXPECT_EQ(spec.port, c.port);
    }
}

TEST(SourceLine, CalibrationIsScaleThenOffset)
{
    SourceSpec spec;
    spec.scale = 1.01;
    spec.offset = -0.5;
    EXPECT_DOUBLE_EQ(*calibrate(spec, 100.0), 100.5);
    EXPECT_EQ(calibrate(spec, std::nullopt), std::nullopt);
    spec.scale = 1e300;
    EXPECT_EQ(calibrate(spec, 1e300), std::nullopt);
}

TEST(ModbusRegisters, DecodeByTypeAndWordOrder)
{
    float f = 78.5f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    const unsigned short float_high_first[2] = {static_cast<unsigned short>(bits >> 16),
                                                static_cast<unsigned short>(bits)};
    const unsigned short float_low_first[2] = {float_high_first[1], float_high_first[0]};
    const unsigned short minus_two[2] = {0xFFFF, 0xFFFE};
    const unsigned short nan[2] = {0x7FC0, 0};
    struct Case {
        const char* label;
        ModbusType type;
        WordOrder order;
        double scale;
        const unsigned short* registers;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"int16 negative", ModbusType::int16, WordOrder::big, 0.1, minus_two + 1, -0.2},
        {"uint16", ModbusType::uint16, WordOrder::big, 1, minus_two + 1, 65534},
        {"int32 high word first", ModbusType::int32, WordOrder::big, 1, minus_two, -2},
        {"int32 low word first", ModbusType::int32, WordOrder::little, 1, minus_two, -65537},
        {"uint32", ModbusType::uint32, WordOrder::big, 1, minus_two, 4294967294.0},
        {"float32 high word first", ModbusType::float32, WordOrder::big, 1, float_high_first, 78.5},
        {"float32 low word first", ModbusType::float32, WordOrder::little, 1, float_low_first, 78.5},
        {"float32 NaN gives nothing", ModbusType::float32, WordOrder::big, 1, nan, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ModbusSettings m;
        m.type = c.type;
        m.word_order = c.order;
        m.register_scale = c.scale;
        const std::optional<double> value = decode_registers(m, c.registers);
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            EXPECT_NEAR(*value, *c.expected, 1e-9);
        }
    }
}

class IioTree : public ::testing::Test {
protected:
    std::string device() const { return (dir_ / "iio:device0").string(); }
    void put(const std::string& file, const std::string& text) { write_file(dir_ / "iio:device0" / file, text); }
    TempDir dir_;
};

TEST_F(IioTree, ReadsInputOrRawWithScaleAndOffset)
{
    put("in_temp_input", "78345\n");
    put("in_temp0_raw", "1000\n");
    put("in_temp0_scale", "31.25\n");
    put("in_temp0_offset", "-500\n");
    put("in_temp1_raw", "42\n");
    put("in_temp2_raw", "7\n");
    put("in_temp2_scale", "many\n");
    put("in_temp3_input", "\n");
    put("in_pressure_input", "100.25\n");
    put("in_voltage0_raw", "5\n");
    struct Case {
        const char* channel;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"temp", 78345}, {"temp0", 15625}, {"temp1", 42}, {"temp2", std::nullopt},
        {"temp3", std::nullopt}, {"temp9", std::nullopt}, {"pressure", 100.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        std::string error;
        EXPECT_EQ(read_iio_channel(device(), c.channel, error), c.expected);
        if (!c.expected) {
            EXPECT_NE(error.find("in_" + std::string(c.channel)), std::string::npos) << error;
        }
    }
    EXPECT_EQ(list_iio_channels(device()), (std::vector<std::string>{"pressure", "temp", "temp0", "temp1",
                                                                     "temp2", "temp3", "voltage0"}));
}

TEST_F(IioTree, SourceGivesDegreesAndHectopascals)
{
    put("in_temp_input", "78345\n");
    put("in_pressure_input", "100.25\n");
    SourceSet set({"/nonexistent", dir_.path().string()});
    SourceSpec temp, pressure;
    std::string error;
    ASSERT_TRUE(parse_source("iio:iio:device0/temp", temp, error));
    ASSERT_TRUE(parse_source("iio:iio:device0/pressure", pressure, error));
    EXPECT_DOUBLE_EQ(*set.add(temp).read(error), 78.345);
    EXPECT_DOUBLE_EQ(*set.add(pressure).read(error), 1002.5);
}

TEST(LoggerConfigFile, ReadsEverySectionAndItsKeys)
{
    const std::string text = "[logger]\n"
                             "devices = w1\n"
                             "timeout = 2.5\n"
                             "[column.1]\n"
                             "source = owserver://127.0.0.1:4305/28.AABBCCDDEEFF\n"
                             "offset = -0.3\n"
                             "scale = 1.002\n"
                             "[column.3]\n"
                             "source = modbus-rtu:/dev/ttyUSB0\n"
                             "unit = 7\n"
                             "register = 12\n"
                             "function = holding\n"
                             "type = float32\n"
                             "word_order = little\n"
                             "baud = 19200\n"
                             "parity = E\n"
                             "timeout = 0.3\n"
                             "[pressure]\n"
                             "source = fixed:1013.25\n";
    std::vector<std::string> errors;
    const LoggerConfig c = parse_logger_config(text, errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(c.directories.w1, "w1");
    EXPECT_TRUE(c.devices_set);
    ASSERT_TRUE(c.columns[0]);
    EXPECT_EQ(c.columns[0]->kind, SourceKind::owserver);
    EXPECT_DOUBLE_EQ(c.columns[0]->offset, -0.3);
    EXPECT_DOUBLE_EQ(c.columns[0]->scale, 1.002);
    EXPECT_EQ(c.columns[0]->timeout.count(), 2500);
    EXPECT_FALSE(c.columns[1]);
    ASSERT_TRUE(c.columns[2]);
    const ModbusSettings& m = c.columns[2]->modbus;
    EXPECT_EQ(m.unit, 7);
    EXPECT_EQ(m.address, 12);
    EXPECT_EQ(m.function, ModbusFunction::holding);
    EXPECT_EQ(m.type, ModbusType::float32);
    EXPECT_EQ(m.word_order, WordOrder::little);
    EXPECT_EQ(m.baud, 19200);
    EXPECT_EQ(m.parity, 'E');
    EXPECT_EQ(c.columns[2]->timeout.count(), 300);
    ASSERT_TRUE(c.pressure);
    EXPECT_DOUBLE_EQ(c.pressure->fixed_value, 1013.25);
}

TEST(LoggerConfigFile, NamesEveryFaultWithItsKey)
{
    struct Case {
        const char* text;
        const char* named;
    };
    const Case cases[] = {
        {"[column.6]\nsource = w1:28-1\n", "column.6.source"},
        {"[column.1]\nsorce = w1:28-1\n", "column.1.sorce"},
        {"[column.1]\noffset = 1\n", "нет ключа source"},
        {"[column.1]\nsource = w1:28-1\noffset = much\n", "column.1.offset"},
        {"[column.1]\nsource = w1:28-1\ntimeout = 0\n", "column.1.timeout"},
        {"[column.1]\nsource = w1:28-1\non_failure = last\n", "column.1.on_failure"},
        {"[column.1]\nsource = w1:28-1\nregister = 3\n", "только для источников Modbus"},
        {"[column.1]\nsource = modbus-tcp://h\nregister = 3\nbaud = 9600\n", "только для modbus-rtu"},
        {"[column.1]\nsource = modbus-tcp://h\n", "нет ключа register"},
        {"[column.1]\nsource = modbus-tcp://h\nregister = 65535\ntype = float32\n", "последний регистр"},
        {"[column.1]\nsource = modbus-tcp://h\nregister = 1\ntype = double\n", "column.1.type"},
        {"[column.1]\nsource = modbus-rtu:/dev/ttyS0\nregister = 1\nunit = 0\n", "column.1.unit"},
        {"[column.1]\nsource = modbus-rtu:/dev/ttyS0\nregister = 1\n"
         "[column.2]\nsource = modbus-rtu:/dev/ttyS0\nregister = 2\nbaud = 19200\n",
         "уже другие"},
        {"[column.1]\nsource = w1:28-1\n[logger]\nspeed = 2\n", "logger.speed"},
        {"[column.1\nsource = w1:28-1\n", "строка 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> errors;
        parse_logger_config(c.text, errors);
        std::string all;
        for (const std::string& e : errors)
            all += e + "\n";
        EXPECT_NE(all.find(c.named), std::string::npos) << all;
    }
}

TEST(LoggerConfigFile, OlderFormHasNoSectionHeader)
{
    EXPECT_FALSE(is_sectioned_config("28-000000000001\n\n28-000000000002\n"));
    EXPECT_FALSE(is_sectioned_config(""));
    EXPECT_TRUE(is_sectioned_config("# sources\n  [column.1]\nsource = w1:28-1\n"));
}

TEST(OwserverReplies, SkipKeepAlivesAndRefuseWhatDoesNotFit)
{
    const auto header = [](std::int32_t payload, std::int32_t ret, std::int32_t size) {
        std::string h;
        for (std::int32_t w : {0, payload, ret, 0, size, 0})
            for (int shift = 24; shift >= 0; shift -= 8)
                h += static_cast<char>(static_cast<std::uint32_t>(w) >> shift);
        return h;
    };
    struct Case {
        const char* label;
        std::string bytes;
        bool ok;
        std::string data;
    };
    const Case cases[] = {
        {"value", header(12, 12, 12) + "       78.25", true, "       78.25"},
        {"keep-alives first", header(-1, 0, 0) + header(-1, 0, 0) + header(12, 12, 5) + "       78.25",
         true, "     "},
        {"error return", header(0, -1, 0), false, ""},
        {"cut short", header(12, 12, 12) + "   78", false, ""},
        {"size beyond payload", header(4, 4, 8) + "1234", false, ""},
        {"payload too large", header(1 << 30, 0, 0), false, ""},
        {"negative payload", header(-7, 0, 0), false, ""},
        {"no header", "abc", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::size_t at = 0;
        const owserver::Reply reply = owserver::read_reply([&](char* into, std::size_t size) {
            if (c.bytes.size() - at < size)
                return false;
            std::memcpy(into, c.bytes.data() + at, size);
            at += size;
            return true;
        });
        EXPECT_EQ(reply.ok, c.ok) << reply.error;
        if (c.ok) {
            EXPECT_EQ(reply.data, c.data);
        }
    }
    EXPECT_EQ(owserver::parse_value("       78.25"), 78.25);
    EXPECT_EQ(owserver::parse_value("     -10.0625"), -10.0625);
    EXPECT_EQ(owserver::parse_value("   "), std::nullopt);
    EXPECT_EQ(owserver::parse_value(" 7x"), std::nullopt);
    EXPECT_EQ(owserver::parse_directory("/28.AABBCCDDEEFF/,/bus.0/,/10.0102/,/settings/"),
              (std::vector<std::string>{"28.AABBCCDDEEFF", "10.0102"}));
}

TEST(PressureField, SixthFieldAtPositions60To68)
{
    Readings readings;
    readings[0] = 78125;
    const std::string with = format_log_line("12:00:00", readings, 1013249);
    const std::string without = format_log_line("12:00:00", readings);
    ASSERT_EQ(with.size(), 70u);
    EXPECT_EQ(with.substr(0, 58), without.substr(0, 58));
    EXPECT_EQ(with.substr(58, 1), " ");
    EXPECT_EQ(with.substr(59, 9), "   1013.2");
    EXPECT_EQ(with.substr(68), "\r\n");
    EXPECT_EQ(format_log_line("12:00:00", readings, std::nullopt).substr(58), std::string(10, ' ') + "\r\n");
}

} // namespace
} // namespace tarnovit::logger
