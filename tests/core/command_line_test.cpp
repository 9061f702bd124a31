// The option table: what a command line gives each option, how a bad one is told, and the help
// rows made from the same table.
#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnovit::cli;

namespace {

// A small program: --log PATH, --speed N (a number), --once, --help/-h (ends the parse).
struct Program {
    // An empty string here can mean "not given" or "given empty"; only taken tells the two apart,
    // as "--log=" adds an entry to it.
    std::string log, speed;
    bool once = false, help = false;
    std::vector<std::string> taken;  // every value handed to a handler, in order

    // The handlers capture this, so the Program must outlive the table and the parse that uses it.
    // By default other arguments are refused and empty values are accepted.
    Table table(bool positionals = false, bool empty_values = true) {
        Table t;
        t.positionals = positionals;
        t.empty_values = empty_values;
        t.options = {
            Option("--log", "PATH", "the log", [this](const std::string& v) { return keep(log, v); }),
            Option("--speed", "N", "", [this](const std::string& v) {
                // A handler answers with an empty string to accept and with a reason to refuse.
                // The refusal returns before keep, so speed and taken stay as they were. An empty
                // value passes, having no character that is not a digit.
                if (v.find_first_not_of("0123456789") != std::string::npos) return std::string("not a number: " + v);
                return keep(speed, v);
            }),
            Option("--once", "", "", [this](const std::string&) { once = true; return std::string(); }),
            Option("--help", "", "", [this](const std::string&) { help = true; return std::string(); })
                .short_form('h')
                .ending(),
        };
        return t;
    }
    // Overwrites the target, which is why the last of two --log values wins, while taken keeps
    // both. The empty return means accepted.
    std::string keep(std::string& target, const std::string& v) {
        target = v;
        taken.push_back(v);
        return {};
    }
};

TEST(CommandLine, GivesEachOptionItsValue) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string log, speed;
        bool once, help;
    };
    const Case cases[] = {
        {"--opt value", {"--log", "a.log", "--speed", "5"}, "a.log", "5", false, false},
        {"--opt=value", {"--log=a.log", "--speed=5"}, "a.log", "5", false, false},
        {"a value with = in it", {"--log=a=b", "--speed", "7"}, "a=b", "7", false, false},
        {"a value that looks like an option", {"--log", "--once"}, "--once", "", false, false},
        {"a flag", {"--once", "--log", "x"}, "x", "", true, false},
        {"the last value wins", {"--log", "x", "--log", "y"}, "y", "", false, false},
        {"short form", {"-h"}, "", "", false, true},
        {"help ends the parse: a bad option after it is not looked at", {"--log", "x", "--help", "--bogus"}, "x", "", false, true},
        {"an empty value is handed on", {"--log="}, "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Program p;
        const Parsed parsed = parse(p.table(), c.args);
        // The message is evaluated only when the assertion fails, which is when there is an error
        // to dereference.
        ASSERT_FALSE(parsed.error) << parsed.error->arg;
        EXPECT_EQ(p.log, c.log);
        EXPECT_EQ(p.speed, c.speed);
        EXPECT_EQ(p.once, c.once);
        EXPECT_EQ(p.help, c.help);
    }
}

TEST(CommandLine, TellsWhatIsWrongAndStopsThere) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool positionals, empty_values;
        Problem problem;
        // option is the name alone and arg the argument as typed: "--bogus=1" gives "--bogus" and
        // "--bogus=1". When the value is a separate argument, as in {"--log", ""}, arg is still
        // the option and not the value.
        std::string option, arg, why;
    };
    const Case cases[] = {
        {"unknown option", {"--bogus", "1"}, false, true, Problem::unknown, "--bogus", "--bogus", ""},
        {"unknown option with a value", {"--bogus=1"}, false, true, Problem::unknown, "--bogus", "--bogus=1", ""},
        {"unknown short form", {"-x"}, true, true, Problem::unknown, "-x", "-x", ""},
        {"a long name with one dash is no short form", {"-help"}, false, true, Problem::unknown, "-help", "-help", ""},
        {"an argument where none is taken", {"stray"}, false, true, Problem::unknown, "stray", "stray", ""},
        {"missing value", {"--once", "--log"}, false, true, Problem::no_value, "--log", "--log", ""},
        {"a flag with a value", {"--once=yes"}, false, true, Problem::value_not_taken, "--once", "--once=yes", ""},
        {"an empty value where none is taken", {"--log", ""}, false, false, Problem::empty_value, "--log", "--log", ""},
        {"the handler refuses", {"--speed=fast"}, false, true, Problem::bad_value, "--speed", "--speed=fast", "not a number: fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Program p;
        const Parsed parsed = parse(p.table(c.positionals, c.empty_values), c.args);
        // This has to be an ASSERT, since the lines below dereference the error.
        ASSERT_TRUE(parsed.error);
        EXPECT_EQ(parsed.error->problem, c.problem);
        EXPECT_EQ(parsed.error->option, c.option);
        EXPECT_EQ(parsed.error->arg, c.arg);
        EXPECT_EQ(parsed.error->why, c.why);
    }
    // Nothing after the first error is taken.
    Program p;
    EXPECT_TRUE(parse(p.table(), {"--log", "a", "--bogus", "--log", "b"}).error);
    // "a" was handed over before the bad option was met and stays taken; "b" comes after it and
    // never reaches the handler.
    EXPECT_EQ(p.taken, std::vector<std::string>{"a"});
}

TEST(CommandLine, OtherArgumentsInOrderAndAfterDoubleDash) {
    Program p;
    // "x" is used up as the value of --log. A lone "-" is an ordinary argument. The "--" itself is
    // dropped, and what follows it is not looked up in the table, so --once and -h end up as
    // arguments and their flags stay false.
    const Parsed parsed = parse(p.table(true), {"one", "--log", "x", "-", "two", "--", "--once", "-h"});
    ASSERT_FALSE(parsed.error);
    EXPECT_EQ(parsed.positionals, (std::vector<std::string>{"one", "-", "two", "--once", "-h"}));
    EXPECT_EQ(p.log, "x");
    EXPECT_FALSE(p.once);
    EXPECT_FALSE(p.help);
}

TEST(CommandLine, HelpRowsLineUpAtTheColumn) {
    Table t;
    // Texts start at column 16 if the label, with its indent of two, leaves at least the gap free.
    // "  --from ТОЧКА" is 14 wide and just fits; counted in UTF-8 bytes it would be 19 and would
    // not.
    t.column = 16;
    t.gap = 2;
    // The handlers are empty because making the rows calls none of them. An option with neither
    // label nor text, like --version, gets no row, while --help has a row through its label alone
    // and text("") gives a blank line. A text that begins with a line break starts under the
    // label.
    t.options = {
        Option::text("Inputs:"),
        Option("--in", "FILE", "read FILE", {}),
        Option("--very-long", "ARGUMENT", "past the column\nsecond line", {}),
        Option("--conf", "KEY=VALUE", "\nunder the label", {}),
        Option("--from", "ТОЧКА", "ёлка: Cyrillic counts one column a letter", {}),
        Option::form("--from ЧЧ:ММ", "another form of --from"),
        Option("--help", "", "", {}).labelled("--help, --version"),
        Option("--version", "", "", {}),  // told in the row of --help
        Option::text(""),
        Option("--quiet", "", "say less", {}),
    };
    // "  --very-long ARGUMENT" is 22 wide, so its text follows after the gap of two on the same
    // line, and only the second line returns to column 16.
    EXPECT_EQ(help_rows(t),
              "Inputs:\n"
              "  --in FILE     read FILE\n"
              "  --very-long ARGUMENT  past the column\n"
              "                second line\n"
              "  --conf KEY=VALUE\n"
              "                under the label\n"
              "  --from ТОЧКА  ёлка: Cyrillic counts one column a letter\n"
              "  --from ЧЧ:ММ  another form of --from\n"
              "  --help, --version\n"
              "\n"
              "  --quiet       say less\n");
    // With a gap of one, a label one short of the column still lines up; one at it gets a blank.
    t.gap = 1;
    // The labels are 15, 16 and 17 wide with the indent. Only the first leaves its one blank
    // before column 16; the others push their text to columns 17 and 18.
    t.options = {Option("--abcdefghi", "X", "a", {}), Option("--abcdefghij", "X", "b", {}),
                 Option("--abcdefghijk", "X", "c", {})};
    EXPECT_EQ(help_rows(t),
              "  --abcdefghi X a\n"
              "  --abcdefghij X b\n"
              "  --abcdefghijk X c\n");
}

} // namespace
