// The scenario runner's parser and its exit codes.
#include "tools/script/ScriptRunner.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tarnovit::script;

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
    EXPECT_EQ(cmds[0].args, (std::vector<std::string>{"News", "a\r\nb \"q\" \\"}));
    EXPECT_EQ(cmds[1].body, "line one\n# not a comment here\n");
    EXPECT_EQ(cmds[2].line, 7);
}

TEST(ScenarioParser, RejectsWhatItCannotRun) {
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
        EXPECT_TRUE(parse_scenario(text, cmds, error)) << error;
        std::ostringstream trace;
        return run_scenario(cmds, trace, failure);
    };
    std::string failure;
    EXPECT_EQ(run("create\nexpect Form1.Tag 1\n", failure), 0);
    EXPECT_EQ(run("create\nexpect Form1.Tag 2\nexpect Form1.Tag 3\n", failure), 1);
    EXPECT_EQ(failure, "line 2: expect Form1.Tag: expected \"2\", got \"1\"");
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
    EXPECT_NE(t.find("{\"t\":0,\"message\":\"LPT driver error\\r\\ndlportio.dll\"}"), std::string::npos) << t;
    EXPECT_NE(t.find("{\"t\":0,\"port\":0,\"via\":2,\"state\":\"2\"}"), std::string::npos) << t;
    // The reason comes before the write it causes.
    const std::size_t why = t.find("{\"t\":0,\"decision\":\"valve_close\",\"reason\":\"загрузка настроек: клапан закрыт\"}");
    ASSERT_NE(why, std::string::npos) << t;
    EXPECT_NE(t.find("\"port\":", why), std::string::npos);
}
