#include "settings/TarnovitConf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarnovit::settings {
namespace {

TEST(TarnovitConf, ReadsSectionsCommentsQuotesAndReportsBadLinesWithoutLosingTheRest) {
    std::vector<ConfError> errors;
    const TarnovitConf c = TarnovitConf::parse(
        "\xEF\xBB\xBF# ours\r\n"
        "top = 1\n"
        "[ports]\n"
        "port1 = gpio:gpiochip0:1,2,-,4,5,6,7,8   # relays\n"
        "port2=none\n"
        "junk line\n"
        "[bad section\n"
        ".hidden = 1\n"
        "[readings]\n"
        "label = \"  a # b \\\"q\\\" \"\n"
        "min=-55\n"
        "min=-60\n"
        "empty =\n",
        errors);
    EXPECT_EQ(c.get_or("top", ""), "1");
    EXPECT_EQ(c.get_or("ports.port1", ""), "gpio:gpiochip0:1,2,-,4,5,6,7,8");
    EXPECT_EQ(c.get_or("ports.port2", ""), "none");
    EXPECT_EQ(c.get_or("readings.label", ""), "  a # b \"q\" ");
    EXPECT_EQ(c.get_or("readings.min", ""), "-60");
    EXPECT_EQ(c.get_or("readings.empty", "x"), "");
    EXPECT_FALSE(c.get("ports.port3"));
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].line, 6);
    EXPECT_EQ(errors[1].line, 7);
    EXPECT_EQ(errors[2].line, 8) << "a key must split back into section and name";
}

TEST(TarnovitConf, TypedReadsFallBackAndNameTheKeyOnBadValues) {
    std::vector<ConfError> perrors;
    const TarnovitConf c = TarnovitConf::parse("[a]\nb=yes\nn=12\nd=2.5\nbad=1O\ninf=inf\n", perrors);
    std::vector<std::string> errors;
    EXPECT_TRUE(c.get_bool("a.b", false, errors));
    EXPECT_EQ(c.get_int("a.n", 0, errors), 12);
    EXPECT_DOUBLE_EQ(c.get_double("a.d", 0, errors), 2.5);
    EXPECT_EQ(c.get_int("a.missing", 7, errors), 7);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(c.get_int("a.bad", 7, errors), 7);
    EXPECT_FALSE(c.get_bool("a.bad", false, errors));
    EXPECT_DOUBLE_EQ(c.get_double("a.inf", 1, errors), 1);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("a.bad"), std::string::npos);
}

TEST(TarnovitConf, ADottedKeyOutsideAnySectionIsABadLine) {
    // "x.y" before any section would be written back as key y of section x.
    std::vector<ConfError> errors;
    const TarnovitConf c = TarnovitConf::parse("x.y = 1\n.z = 2\n[s]\nk.dotted = 3\n", errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].line, 2);
    EXPECT_EQ(c.values().size(), 1u);
    EXPECT_EQ(c.get_or("s.k.dotted", ""), "3");
    const TarnovitConf back = TarnovitConf::parse(c.text(), errors);
    EXPECT_EQ(back.values(), c.values());
}

TEST(TarnovitConf, TextRoundTripsEveryValue) {
    TarnovitConf c;
    c.set("plain", "v");
    c.set("s.k", " padded ");
    c.set("s.q", "a\"b\\c;#");
    c.set("s.e", "");
    c.set("t.k.dotted", "1");
    std::vector<ConfError> errors;
    const TarnovitConf back = TarnovitConf::parse(c.text(), errors);
    EXPECT_TRUE(errors.empty()) << c.text();
    EXPECT_EQ(back.values(), c.values()) << c.text();
}

TEST(TarnovitConf, MissingFileIsEmptyAndADirectoryIsAnError) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnovit_conf_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directories(dir / "sub");
    std::vector<ConfError> errors;
    bool found = true;
    TarnovitConf::load((dir / "none.conf").string(), errors, &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(errors.empty());
    TarnovitConf::load((dir / "sub").string(), errors, &found);
    EXPECT_EQ(errors.size(), 1u);
    std::ofstream(dir / "t.conf") << "[x]\ny = 2\n";
    errors.clear();
    const TarnovitConf c = TarnovitConf::load((dir / "t.conf").string(), errors, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(c.get_or("x.y", ""), "2");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tarnovit::settings
