// The 110-line format: what the save writes, how each kind of line reads back, and what a line
// or a file that does not convert leaves behind.
#include "tests/settings/SettingsFixture.h"

namespace tarnovit::test {
namespace {

TEST(SettingsFormat, FirstStartWritesTheDefaultsByteForByte) {
    SettingsHarness h;
    h.c->create();
    EXPECT_EQ(h.file(), first_start_file());
}

// Every persisted field away from its default, a path with blanks and Cyrillic letters among
// them: the next start reads back exactly what was saved.
TEST(SettingsFormat, RoundTripRestoresEveryField) {
    SettingsHarness h;
    h.c->create();
    ControllerState& s = h.s();
    for (int n = 2; n <= kSettingsLines; ++n) {
        const FieldInfo& f = *settings_lines()[n];
        FieldRef ref = f.ref(s);
        if (auto* text = std::get_if<std::string*>(&ref)) **text = "т " + std::to_string(n);
        if (auto* mark = std::get_if<bool*>(&ref)) **mark = !**mark;
        if (auto* box = std::get_if<int*>(&ref)) **box = **box == 1 ? 0 : 1;
        if (auto* sc = std::get_if<Scale*>(&ref)) (*sc)->value = (*sc)->value == (*sc)->lo() ? (*sc)->hi() : (*sc)->lo();
    }
    s.LogPath1 = "C:\\Мои документы\\Temp Keeper\\Logs\\keeper 2.log";
    s.Path = "/home/оператор/temp keeper/ёлка.sh";
    s.Ch_pulse = 2;  // the greyed state of a check box
    s.V[2].value = 777;
    const auto saved = persisted(s);

    h.c->click("OK");
    ASSERT_EQ(s.News, "Файл настроек сохранен");
    // Cyrillic is stored in the code page: "Мои документы" in Windows-1251.
    EXPECT_EQ(h.file_lines()[2], "C:\\\xCC\xEE\xE8 \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\\Temp Keeper\\Logs\\keeper 2.log");

    auto next = h.next_start();
    next->create();
    EXPECT_EQ(persisted(next->state()), saved);
    EXPECT_EQ(next->state().LogPath1, "C:\\Мои документы\\Temp Keeper\\Logs\\keeper 2.log");
}

struct LineCase {
    const char* label;
    int line;
    const char* text;
    const char* field;
    const char* expect;  // the field's text form after the load
    char sep = '.';
};

// Each case edits one line of the first-start file. Line 110 is edited as well, so that every
// case also shows that the reading went on past the line.
const LineCase kLineCases[] = {
    {"integer without blanks", 68, "900", "V(1)", "900"},
    {"integer with extra blanks", 68, "   900\t ", "V(1)", "900"},
    {"a half rounds to even (down)", 68, "900.5", "V(1)", "900"},
    {"a half rounds to even (up)", 68, "901.5", "V(1)", "902"},
    {"decimal comma in its locale", 68, "900,5", "V(1)", "900", ','},
    {"decimal point where the locale has a comma", 68, "900.5", "V(1)", "880", ','},
    {"above the scale's range", 68, "1500", "V(1)", "880"},
    {"below the scale's range", 68, "199", "V(1)", "880"},
    {"integer that is no number", 68, "88O", "V(1)", "880"},
    {"empty integer line", 68, "", "V(1)", "880"},
    {"beyond a 16-bit integer", 100, "70000", "hot", "990"},
    {"tick period above 60", 74, "61", "Interval", "2"},
    {"tolerance 0 is in range", 109, " 0 ", "dopusk", "0"},
    {"check mark in lower case", 80, "true", "na(1)", "1"},
    {"check mark in capitals", 81, "FALSE", "na(2)", "0"},
    {"check mark 1", 85, "1", "kub(1)", "1"},
    {"check mark 0", 75, "0", "da(1)", "0"},
    {"check mark -1", 86, " -1 ", "kub(2)", "1"},
    {"check mark other text", 75, "yes", "da(1)", "1"},
    {"check box 0", 101, " 0 ", "Ch_log", "0"},
    {"check box greyed", 101, "2", "Ch_log", "2"},
    {"check box 3", 107, "3", "wait_ch", "1"},
    {"text as it stands", 96, " 30 ", "peregrev_def", " 30 "},
    {"threshold text with a comma", 63, "88,5", "T2(1)", "88,5"},
    {"empty path", 3, "", "Path", ""},
};

TEST(SettingsFormat, EachKindOfLineReadsOrKeepsItsField) {
    for (const LineCase& k : kLineCases) {
        SCOPED_TRACE(k.label);
        SettingsHarness h;
        h.c->services().decimal_sep = k.sep;
        h.put(edited_file({{k.line, k.text}, {110, "7"}}));
        h.c->create();
        EXPECT_EQ(h.s().text_of(k.field), k.expect);
        EXPECT_EQ(h.s().time_error_def, "7");
    }
}

TEST(SettingsFormat, AShortFileAppliesItsLinesAndKeepsTheRest) {
    SettingsHarness h;
    h.put(edited_file({{60, "True"}, {96, "33"}}, 60));
    h.c->create();
    EXPECT_TRUE(h.s().role(OutputRole::PulseOutput)[6]);  // line 60, the last one
    EXPECT_EQ(h.s().peregrev_def, "60");                  // line 96 is not in the file
    // A cut file is never "loaded": the lines it lacks are named, and what stands in their place.
    EXPECT_EQ(h.s().News.find("Файл настроек загружен"), std::string::npos) << h.s().News;
    EXPECT_NE(h.s().News.find("поврежден: 50 из 109 строк не прочитаны.\r\nДля них используются настройки по "
                              "умолчанию:\r\nстроки 61-110: нет в файле"),
              std::string::npos)
        << h.s().News;
}

// A damaged file (cut, random bytes, a number line holding letters) is never reported as
// loaded: the report names the bad lines and what is used instead, and the file is kept beside
// itself before any save can replace it.
TEST(SettingsFormat, ADamagedFileIsReportedAndKeptBesideItself) {
    std::string random(3000, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
    const std::string cut = first_start_file().substr(0, first_start_file().find("True\r\nFalse\r\nFalse\r\nFalse"));
    struct Case {
        const char* label;
        std::string bytes;
        const char* names;  // expected in the report
        int first_bad;
    } cases[] = {
        {"letters in V(1)", edited_file({{68, " 8x0 "}, {92, "True"}}), "строка 68 (V(1)): \" 8x0 \" не подходит, используется \" 880 \"", 68},
        {"cut", cut, "нет в файле", 0},
        {"random bytes", random, "не прочитаны", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsHarness h;
        h.put(c.bytes);
        h.c->create();
        const auto& rep = h.s().settings_report;
        EXPECT_EQ(h.s().News.find("Файл настроек загружен"), std::string::npos) << h.s().News;
        EXPECT_TRUE(rep.damaged);
        ASSERT_FALSE(rep.bad_lines.empty());
        if (c.first_bad) { EXPECT_EQ(rep.bad_lines.front(), c.first_bad); }
        EXPECT_NE(rep.text.find(c.names), std::string::npos) << rep.text;
        EXPECT_NE(h.s().News.find(rep.text), std::string::npos) << h.s().News;
        EXPECT_EQ(rep.seq, 1u);
        EXPECT_EQ(h.s().V[1].value, 880);  // the default stands for a bad line
        // The copy: beside the file, named by the time, byte for byte what was found.
        ASSERT_EQ(rep.kept_as.rfind("zuduzad.log.damaged-", 0), 0u) << rep.kept_as;
        EXPECT_EQ(rep.kept_as.size(), std::string("zuduzad.log.damaged-YYYYMMDD-HHMMSS").size());
        EXPECT_EQ(read_bytes(h.dir.file(rep.kept_as)), c.bytes);
        // A save replaces the damaged file; the copy stays.
        h.c->click("OK");
        EXPECT_NE(h.file(), c.bytes);
        EXPECT_EQ(read_bytes(h.dir.file(rep.kept_as)), c.bytes);
        // The next load reads a good file: loaded, no damage.
        h.c->click("Start_sys_button");
        EXPECT_FALSE(rep.damaged);
        EXPECT_NE(h.s().News.find("Файл настроек загружен"), std::string::npos) << h.s().News;
    }
}

TEST(SettingsFormat, AnEmptyFileChangesNoField) {
    SettingsHarness h;
    h.s().V[1].value = 500;
    h.s().peregrev_def = "33";
    h.s().role(OutputRole::ValveOpen)[2] = true;
    const auto before = persisted(h.s());
    h.put("");
    h.c->create();
    EXPECT_EQ(persisted(h.s()), before);
    EXPECT_EQ(h.file(), "");  // a file that is there is read, never replaced
}

// The menus' rule of one item per group belongs to the operator's clicks, not to the file.
TEST(SettingsFormat, SeveralCheckMarksInOnePinGroupStayAsStored) {
    SettingsHarness h;
    h.put(edited_file({{7, "True"}, {9, "True"}, {27, "True"}, {29, "True"}}));
    h.c->create();
    const Items8& ps = h.s().role(OutputRole::ValveOpen);
    EXPECT_TRUE(ps[1] && ps[3]);
    EXPECT_EQ(h.s().pin[4], "1");  // both stop pins, ss(5) and ss(7), are set by the load
    EXPECT_EQ(h.s().pin[6], "1");
}

TEST(SettingsFormat, CrOrLfAloneEndsALineToo) {
    for (const char* end : {"\r", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR" : "LF");
        SettingsHarness h;
        std::string f = edited_file({{69, " 800 "}, {110, "7"}});
        std::string other;
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (f.compare(i, 2, "\r\n") == 0) {
                other += end;
                ++i;
            } else {
                other += f[i];
            }
        }
        h.put(other);
        h.c->create();
        EXPECT_EQ(h.s().V[2].value, 800);
        EXPECT_EQ(h.s().time_error_def, "7");
    }
}

TEST(SettingsFormat, ALineThatDoesNotDecodeOrIsTooLongKeepsItsField) {
    SettingsHarness h;
    std::vector<std::string> lines = split_lines(edited_file({{110, "7"}}));
    lines[2] = "C:\\\x98.log";                // 0x98 is no character in Windows-1251
    lines[3] = std::string(100000, 'x');  // longer than any value the controller writes
    std::string f;
    for (int n = 1; n <= 110; ++n) f += lines[n] + "\r\n";
    h.put(f);
    const std::string log_path = h.s().LogPath1;
    h.c->create();
    EXPECT_EQ(h.s().LogPath1, log_path);
    EXPECT_EQ(h.s().Path, "C:\\Program Files\\Temp. Keeper\\TempKeeper.exe");
    EXPECT_EQ(h.s().time_error_def, "7");
}

// A value the file cannot hold is never written mangled: the old file stays and the operator
// learns which field it is.
TEST(SettingsFormat, AValueTheFileCannotHoldIsASaveError) {
    struct Case {
        const char* label;
        std::string ControllerState::*field;
        const char* value;
        const char* name;
    } cases[] = {
        {"outside Windows-1251", &ControllerState::LogPath1, "C:\\温度\\keeper.log", "LogPath(1)"},
        {"a line break", &ControllerState::Path, "C:\\a\r\nb.exe", "Path"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        SettingsHarness h;
        h.c->create();
        const std::string old = h.file();
        h.s().*k.field = k.value;
        h.c->click("OK");
        EXPECT_EQ(h.file(), old);
        EXPECT_EQ(h.s().News.rfind("Файл настроек \"zuduzad.log\" не сохранен", 0), 0u) << h.s().News;
        EXPECT_NE(h.s().News.find(k.name), std::string::npos) << h.s().News;
        EXPECT_FALSE(std::filesystem::exists(h.dir.file("zuduzad.log.tmp")));
    }
}

} // namespace
} // namespace tarnovit::test
