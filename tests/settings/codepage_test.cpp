#include "settings/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tarnovit::settings;

TEST(CodePage, EachConversionStartsFromTheInitialState) {
    // A conversion that failed half way, after a shift into another character set of a stateful
    // code page, must not shift the next one.
    const std::string shifted_and_cut = "\x1b$B\x30";  // shift to two-byte kanji, half a character
    EXPECT_FALSE(decode(shifted_and_cut, "ISO-2022-JP"));
    EXPECT_EQ(decode("abc", "ISO-2022-JP"), "abc");
    EXPECT_EQ(decode("\x1b$B\x30\x21\x1b(B!", "ISO-2022-JP"), "\u4e9c!");
    EXPECT_EQ(decode("abc", "ISO-2022-JP"), "abc");

    // A character the code page has not fails that text only.
    EXPECT_FALSE(encode("\u20ac\u4e9c", "WINDOWS-1251"));
    EXPECT_EQ(encode("\u0410\u0431\u0432", "WINDOWS-1251"), "\xc0\xe1\xe2");
    EXPECT_FALSE(decode("\x98", "WINDOWS-1251"));  // the one byte the code page leaves undefined
    EXPECT_EQ(decode("\xc0\xe1\xe2", "WINDOWS-1251"), "\u0410\u0431\u0432");
}

TEST(CodePage, UnknownCodePagesAndManyOfThemInTurn) {
    EXPECT_FALSE(codepage_known("NO-SUCH-CODEPAGE"));
    EXPECT_FALSE(decode("abc", "NO-SUCH-CODEPAGE"));
    EXPECT_FALSE(encode("abc", "NO-SUCH-CODEPAGE"));
    // More code pages than are kept open, each used again after the others.
    const std::vector<std::string> pages = {"WINDOWS-1251", "KOI8-R", "CP866", "ISO-8859-5", "WINDOWS-1252",
                                            "ISO-8859-1", "CP850", "KOI8-U", "MACCYRILLIC", "CP437"};
    for (int round = 0; round < 2; ++round)
        for (const std::string& cp : pages) {
            SCOPED_TRACE(cp);
            ASSERT_TRUE(codepage_known(cp));
            const auto bytes = encode("N 12.5", cp);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(decode(*bytes, cp), "N 12.5");
        }
    EXPECT_EQ(decode("\xe1", "KOI8-R"), "\u0410");
    EXPECT_EQ(decode("\xe1", "WINDOWS-1251"), "\u0431");
}

TEST(CodePage, ThreadsConvertAtTheSameTime) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 2000; ++i)
                if (decode("\xc0\xe1\xe2", "WINDOWS-1251") != "\u0410\u0431\u0432" || !codepage_known("KOI8-R")) ++wrong[t];
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
