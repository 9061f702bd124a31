#include "core/Numbers.h"
#include "core/TickError.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tarnovit;
using namespace tarnovit::numbers;

struct PrefixCase {
    const char* text;
    double value;
};

TEST(PointDecimalPrefixParse, ReadsTheLongestNumberPrefixAndNeverFails) {
    const PrefixCase cases[] = {
        {"78.1", 78.1},    {"  78.1", 78.1},  {"\t\n 78.1", 78.1}, {"78,5", 78},     {",5", 0},
        {"", 0},           {"abc", 0},        {"5x", 5},           {"-12.5", -12.5}, {"+3", 3},
        {"1e3", 1000},     {"1e", 1},         {"1e+x", 1},         {".5", 0.5},      {"5.", 5},
        {"-", 0},          {".", 0},          {"0.0", 0},          {"88.5 ", 88.5},  {"1 2", 1},
        {"\t78.1\t", 78.1}, {"1e999", INFINITY},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_prefix(c.text), c.value) << '"' << c.text << '"';
}

struct LocaleCase {
    const char* text;
    char sep;
    bool ok;
    double value;
};

TEST(LocaleConversion, AcceptsOnlyAWholeNumberInTheLocaleFormat) {
    const LocaleCase cases[] = {
        {"880", '.', true, 880},   {" 880 ", '.', true, 880}, {"88.5", '.', true, 88.5}, {"88,5", ',', true, 88.5},
        {"88,5", '.', false, 0},   {"88.5", ',', false, 0},   {"", '.', false, 0},       {"   ", '.', false, 0},
        {"abc", '.', false, 0},    {"5x", '.', false, 0},     {"-1", '.', true, -1},     {"1e3", '.', true, 1000},
        {"1 000", '.', false, 0},  {"1e999", '.', false, 0},  {"\t7\t", ',', true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" sep " + c.sep);
        if (c.ok) {
            EXPECT_EQ(locale_to_double(c.text, c.sep), c.value);
        } else {
            EXPECT_THROW(locale_to_double(c.text, c.sep), TickError);
        }
    }
}

TEST(LocaleConversion, IntegerFormsRoundHalfToEvenAndCheckTheRange) {
    EXPECT_EQ(locale_to_int16("2.5", '.'), 2);
    EXPECT_EQ(locale_to_int16("3.5", '.'), 4);
    EXPECT_EQ(locale_to_int16("-2.5", '.'), -2);
    EXPECT_EQ(locale_to_int16("2,6", ','), 3);
    EXPECT_EQ(locale_to_int16("32767", '.'), 32767);
    EXPECT_EQ(locale_to_int16("-32768", '.'), -32768);
    EXPECT_THROW(locale_to_int16("32768", '.'), TickError);
    EXPECT_THROW(locale_to_int16("32767.5", '.'), TickError);  // rounds to 32768
    EXPECT_EQ(locale_to_int32("2147483647", '.'), 2147483647);
    EXPECT_THROW(locale_to_int32("2147483648", '.'), TickError);
    EXPECT_THROW(locale_to_int32("abc", '.'), TickError);
}

TEST(LocaleConversion, DescriptionNamesTheFieldAndTheText) {
    try {
        locale_to_double("5x", '.', "wait");
        FAIL();
    } catch (const TickError& e) {
        EXPECT_NE(std::string(e.what()).find("wait"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("\"5x\""), std::string::npos);
    }
}

TEST(RoundHalfEven, GoesToTheEvenNeighbour) {
    EXPECT_EQ(round_half_even(1501.5), 1502);
    EXPECT_EQ(round_half_even(1502.5), 1502);
    EXPECT_EQ(round_half_even(0.5), 0);
    EXPECT_EQ(round_half_even(-0.5), 0);
    EXPECT_EQ(round_half_even(1.4999), 1);
}

TEST(Format, WholeValuesWithoutDecimalsOthersWithTheSeparator) {
    EXPECT_EQ(format(88, '.'), "88");
    EXPECT_EQ(format(88.5, '.'), "88.5");
    EXPECT_EQ(format(88.5, ','), "88,5");
    EXPECT_EQ(format(0.1, '.'), "0.1");
    EXPECT_EQ(format(-1, '.'), "-1");
    EXPECT_EQ(format(0, '.'), "0");
    EXPECT_EQ(format(1.5 * 1001, ','), "1501,5");
    EXPECT_EQ(format(100000, '.'), "100000");
    EXPECT_EQ(format(150000, '.'), "150000");
    EXPECT_EQ(format(0.1 + 0.2, '.'), "0.3");
    EXPECT_EQ(format(99.9, '.'), "99.9");
    EXPECT_EQ(format(2.5e-3, '.'), "0.0025");
    // Round trip through both conversions.
    for (double v : {78.1, 0.001, 12345.678, -0.5})
        for (char sep : {'.', ','}) EXPECT_EQ(locale_to_double(format(v, sep), sep), v);
}

// The conversion's short path gives the double the general one (std::from_chars) gives, to the bit.
TEST(LocaleConversion, ShortDecimalsConvertToTheBitAsTheGeneralConversion) {
    auto general = [](std::string text) {
        for (char& c : text)
            if (c == ',') c = '.';
        const char* first = text.data() + (text[0] == '+');
        double v = 0;
        std::from_chars(first, text.data() + text.size(), v);
        return v;
    };
    auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    std::vector<std::string> texts = {"0.1", "78.3", "-0.0", "+0.30", "5.", ".5", "-.5", "007.50",
                                      "999999999999999", "99999999999999.9", "0.000000000000001",
                                      "9007199254740993", "1234567890.1234567", "0.1e1", "1e308", "2.2250738585072011e-308"};
    std::mt19937_64 rng(29);
    for (int i = 0; i < 20000; ++i) {
        const int decimals = static_cast<int>(rng() % 16);
        std::string t = std::to_string(rng() % 1000000000000000ULL);
        if (decimals > 0) t.insert(t.size() > static_cast<std::size_t>(decimals) ? t.size() - decimals : 0, ".");
        texts.push_back(i % 3 == 0 ? "-" + t : t);
    }
    for (int tenths = -20000; tenths <= 20000; ++tenths) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", tenths / 10.0);
        texts.push_back(buf);
    }
    for (const std::string& t : texts) {
        for (char sep : {'.', ','}) {
            std::string text = t;
            if (sep == ',')
                for (char& c : text)
                    if (c == '.') c = ',';
            const double want = general(text);
            EXPECT_TRUE(same_bits(locale_to_double(text, sep), want)) << text;
            if (sep == '.') { EXPECT_TRUE(same_bits(parse_prefix(text), want)) << text; }
        }
    }
}
