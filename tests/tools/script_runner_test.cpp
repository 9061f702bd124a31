// The scenario runner's parser and its exit codes.
#include "tools/script/ScriptRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace tarnovit::script;

// Covers the text forms the parser must tell apart: comments on their own line and after a
// command, escapes inside quotes, and a here document whose lines are taken as they stand.
TEST(ScenarioParser, CommandsQuotesEscapesAndHereDocuments) {
    std::vector<Command> cmds;
    std::string error;
    ASSERT_TRUE(parse_scenario("# comment\n"
                               "expect News \"a\\r\\nb \\\"q\\\" \\\\\"  # trailing comment\n"
                               "file notes.txt <<END\n"
                               "line one\n"
                               "# not a comment here\n"
                               "END\n"
                               "advance 10\n",
                               cmds, error))
        << error;
    ASSERT_EQ(cmds.size(), 3u);
    // After the C++ escapes the scenario holds backslash sequences, which the parser turns into a
    // real CR, LF, quotes and one backslash.
    EXPECT_EQ(cmds[0].args, (std::vector<std::string>{"News", "a\r\nb \"q\" \\"}));
    // The body keeps its line feeds and the line starting with #, and leaves out the END marker.
    EXPECT_EQ(cmds[1].body, "line one\n# not a comment here\n");
    EXPECT_EQ(cmds[2].line, 7);
}

TEST(ScenarioParser, RejectsWhatItCannotRun) {
    // In order: an unknown command, an open quote, a missing argument, a here document without its
    // end, an unknown escape, and a click on nothing.
    const char* bad[] = {"frobnicate\n", "expect News \"open\n", "advance\n", "file x <<END\nno end\n",
                         "expect News \"\\q\"\n", "click\n"};
    for (const char* text : bad) {
        std::vector<Command> cmds;
        std::string error;
        EXPECT_FALSE(parse_scenario(text, cmds, error)) << text;
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
}

TEST(ScenarioRun, ExitCodesAndTheFirstFailedExpect) {
    auto run = [](const std::string& text, std::string& failure) {
        std::vector<Command> cmds;
        std::string error;
        // EXPECT and not ASSERT: a fatal assertion returns void, which a function returning a
        // value cannot do.
        EXPECT_TRUE(parse_scenario(text, cmds, error)) << error;
        std::ostringstream trace;
        return run_scenario(cmds, trace, failure);
    };
    std::string failure;
    EXPECT_EQ(run("create\nexpect Form1.Tag 1\n", failure), 0);
    EXPECT_EQ(run("create\nexpect Form1.Tag 2\nexpect Form1.Tag 3\n", failure), 1);
    EXPECT_EQ(failure, "line 2: expect Form1.Tag: expected \"2\", got \"1\"");
    // Status 2 is for a scenario that cannot be run as written, as opposed to 1 for an expectation
    // that did not hold.
    EXPECT_EQ(run("expect NoSuchField 1\n", failure), 2);
    EXPECT_EQ(run("set V(1) 5000\n", failure), 2);
    EXPECT_EQ(run("driver 3 fail\n", failure), 2);
}

TEST(ScenarioRun, TraceLinesAreJson) {
    std::vector<Command> cmds;
    std::string error, failure;
    ASSERT_TRUE(parse_scenario("driver 1 fail\ncreate\n", cmds, error));
    std::ostringstream trace;
    ASSERT_EQ(run_scenario(cmds, trace, failure), 0);
    const std::string t = trace.str();
    // The doubled backslashes are meant: the trace holds the JSON escapes \r\n as characters, so a
    // message of two lines stays on one line of trace.
    EXPECT_NE(t.find("{\"t\":0,\"message\":\"LPT driver error\\r\\ndlportio.dll\"}"), std::string::npos) << t;
    EXPECT_NE(t.find("{\"t\":0,\"port\":0,\"via\":2,\"state\":\"2\"}"), std::string::npos) << t;
    // The reason comes before the write it causes.
    const std::size_t why = t.find("{\"t\":0,\"decision\":\"valve_close\",\"reason\":\"загрузка настроек: клапан закрыт\"}");
    ASSERT_NE(why, std::string::npos) << t;
    // The search starts at the decision, so a port write that came only before it does not count.
    EXPECT_NE(t.find("\"port\":", why), std::string::npos);
}

namespace {

struct Outcome {
    int rc;
    std::string trace, failure;
};

// A text that does not parse fails the test here, so a status of 2 in the returned outcome comes
// from run_scenario(), not from the parser.
Outcome run_text(const std::string& text) {
    std::vector<Command> cmds;
    std::string error;
    EXPECT_TRUE(parse_scenario(text, cmds, error)) << error;
    std::ostringstream trace;
    Outcome o;
    o.rc = run_scenario(cmds, trace, o.failure);
    o.trace = trace.str();
    return o;
}

} // namespace

// A name the controller does not know, or arguments that cannot work, end the run with 2 before
// the first command has run: a typo can never let a scenario pass.
TEST(ScenarioRun, RefusesUnknownNamesBeforeAnythingRuns) {
    // Each bad line is well formed for the parser, which run_text() requires; the refusal has to
    // come from run_scenario(). The last one is wrong only by its place after create.
    struct Case {
        const char* label;
        const char* bad_line;
    } cases[] = {
        {"click of an unknown control", "click Start_sys_buton"},
        {"click of an item past its menu", "click da(6)"},
        {"set of a field that is no scale", "set time3 5"},
        {"set of an unknown scale", "set V(7) 500"},
        {"type into a display", "type T(1) \"5\""},
        {"type into an unknown field", "type peregrev_deff \"5\""},
        {"expect of an unknown field", "expect Newz \"\""},
        {"expect-contains of an unknown field", "expect-contains Newz \"x\""},
        {"expect-contains of the port list", "expect-contains ports \"1\""},
        {"expect ports with a word", "expect ports \"6 x\""},
        {"expect ports with a byte past 255", "expect ports \"256\""},
        {"remove outside the working directory", "remove ../x"},
        {"mkdir of an absolute path", "mkdir /tmp/x"},
        {"feed without a period", "feed \"80\""},
        {"feed with a period of 0", "feed 0 \"80\""},
        {"feed with a column past 9 characters", "feed 1000 \"1234567890\""},
        {"feed off with columns", "feed off \"1\""},
        {"decimal after create", "decimal ,"},
    };
    for (const Case& c : cases) {
        // The bad line comes after commands that would show in the trace had they run.
        Outcome o = run_text(std::string("create\nclick Start_sys_button\nadvance 2000\n") + c.bad_line + "\n");
        EXPECT_EQ(o.rc, 2) << c.label;
        EXPECT_EQ(o.trace, "") << c.label;
        EXPECT_EQ(o.failure.rfind("line 4: ", 0), 0u) << c.label << ": " << o.failure;
    }
}

TEST(ScenarioRun, FeedAppendsStampedLinesAndKeepsItsLogOpen) {
    Outcome o = run_text("type LogPath(1) \"keeper.log\"\n"
                         "feed 1000 \"78.1\" \"76.5\" \"\" \"25.0\"\n"
                         "create\n"
                         "click Start_sys_button\n"
                         "advance 2000\n"
                         "expect time_log2 \"00:00:02\"\n"  // the line of 2000 ms is there before the tick
                         "expect T(1) \"78.1\"\n"
                         "expect T(2) \"76.5\"\n"
                         "expect-file keeper.log 1 \"00:00:00      78.1      76.5                25.0          \"\n"
                         "expect-file keeper.log 3 \"00:00:02      78.1      76.5                25.0          \"\n"
                         "remove keeper.log\n"
                         "advance 2000\n"  // the feed writes into the removed file, as a logger would
                         "expect-contains News \"keeper.log\"\n"
                         "feed off\n");
    EXPECT_EQ(o.rc, 0) << o.failure << "\n" << o.trace;
}

TEST(ScenarioRun, PortBytesSinceTheLastListAndFilesInPlaceOfTheLog) {
    Outcome o = run_text("click ps(1)\nclick pf(2)\ncreate\nexpect ports \"0  2 2 2\"\nexpect ports \"\"\n"
                         "click Start_sys_button\nexpect ports \"2 0\"\n"
                         "mkdir d\nremove d\nfifo f\nremove f\n"
                         "expect-contains News \"Клапан\"\nexpect-contains News \"нет такого\"\n");
    EXPECT_EQ(o.rc, 1) << o.trace;
    EXPECT_EQ(o.failure.rfind("line 13: expect-contains News", 0), 0u) << o.failure;
    o = run_text("expect ports \"\"\ncreate\nexpect ports \"1\"\n");
    // With no roles clicked beforehand, create writes 0 twice; the first expect had nothing to
    // take.
    EXPECT_EQ(o.failure, "line 3: expect ports: expected \"1\", got \"0 0\"");
    o = run_text("remove nothing-here\n");
    EXPECT_EQ(o.rc, 2);
    // Opening a FIFO for writing normally waits until someone opens it for reading.
    o = run_text("fifo f\ntype LogPath(1) \"f\"\nfeed 1000 \"1\"\n");  // no reader: an error, not a hang
    EXPECT_EQ(o.rc, 2);
    EXPECT_NE(o.failure.find("cannot open f"), std::string::npos) << o.failure;
}

TEST(ScenarioProgram, ADirectoryAsTheScenarioIsAnError) {
    // On Linux a directory can be opened for reading and only the read fails, so testing the open
    // alone would not be enough.
    const std::string cmd = std::string(TARNOVIT_SCRIPT_BIN) + " " + TARNOVIT_SOURCE_DIR + "/tests >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, from which the exit code has to be extracted.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// The runner's one table of commands is what the help prints and what the development docs list,
// in its order; every form of each usage parses as that command with that many arguments.
TEST(ScenarioCommands, TheHelpAndTheDocsFollowTheTable) {
    const std::vector<CommandDoc> table = command_docs();
    std::vector<std::string> usages;
    for (const CommandDoc& c : table) {
        usages.push_back(c.usage);
        std::size_t start = 0;
        // Splits a usage at its bars. For "a | b" the first form ends at 1 and the next starts at
        // 4; the last bar is set to the size, 5, and start becomes 8, which ends the loop.
        while (start <= c.usage.size()) {
            std::size_t bar = c.usage.find(" | ", start);
            if (bar == std::string::npos) bar = c.usage.size();
            std::string form = c.usage.substr(start, bar - start);
            // A here document needs its closing line to parse; this gives it an empty body.
            if (form.find("<<MARK") != std::string::npos) form += "\nMARK";
            std::vector<Command> cmds;
            std::string error;
            EXPECT_TRUE(parse_scenario(form + "\n", cmds, error)) << form << ": " << error;
            if (cmds.size() == 1) {
                EXPECT_EQ(cmds[0].name, c.name) << form;
            }
            start = bar + 3;
        }
    }

    std::string help;
    if (FILE* p = ::popen((std::string(TARNOVIT_SCRIPT_BIN) + " --help").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) help.append(buf, n);
        // pclose waits for the program and returns its status. If popen failed, help stays empty
        // and the search below fails.
        EXPECT_EQ(::pclose(p), 0);
    }
    // Searched as one piece, so an extra or missing line between the heading and the exit statuses
    // fails too.
    EXPECT_NE(help.find("Commands (one a line, # starts a comment):\n" + commands_help() + "Exit status:"),
              std::string::npos)
        << help;

    // The rows of the table in the docs' section on scenarios: the usage in the first cell.
    std::ifstream doc(std::string(TARNOVIT_SOURCE_DIR) + "/docs/development.md");
    ASSERT_TRUE(doc);
    std::vector<std::string> rows;
    bool inside = false;
    for (std::string line; std::getline(doc, line);) {
        // Only the exact heading switches the section on and the next "## " switches it off; a
        // "### " heading does not match and stays inside.
        if (line.rfind("## ", 0) == 0) inside = line == "## Scenarios";
        if (!inside || line.rfind("| `", 0) != 0) continue;
        // The cell runs from after the opening backtick to the closing one: in "| `click X` |"
        // that one is at 10, giving 7 characters from 3.
        std::string cell = line.substr(3, line.find("` |") - 3);
        // Markdown needs a bar inside a table cell written as \|; dropping the backslash gives
        // back the usage's own text.
        for (std::size_t i; (i = cell.find("\\|")) != std::string::npos;) cell.erase(i, 1);
        rows.push_back(cell);
    }
    // Compares whole lists, so a missing, extra or moved row fails as well as a changed one.
    EXPECT_EQ(rows, usages);
}
