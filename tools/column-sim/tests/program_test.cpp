// Runs the built column-sim program the way the demo and the scenario scripts do.

#include "tools/column-sim/tests/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnovit::column_sim {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

class Program {
public:
    Program(const TempDir& dir, std::vector<std::string> args) : dir_(dir) {
        args.insert(args.begin(), COLUMN_SIM_EXECUTABLE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, dir.path("stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, dir.path("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Program() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Exit code, or -1 when it did not end normally within the time.
    int wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string err() const { return read_text(dir_.path("stderr")); }
    std::string out() const { return read_text(dir_.path("stdout")); }

private:
    const TempDir& dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

TEST(CommandLine, RunsForItsDurationDrivenByThePortFile) {
    TempDir dir;
    write_text(dir.path("port"), "last 004\n1000 888 4\n");  // stop pin high: heater off
    Program p(dir, {"--port", dir.path("port"), "--devices", dir.path("devices"), "--state",
                    dir.path("state.json"), "--duration", "30", "--speed", "100000",
                    "--missing-sensor", "3@10", "--stuck-sensor", "1"});
    ASSERT_EQ(p.wait(), 0) << p.err();
    for (int k : {1, 2, 4, 5}) {
        const std::string sensor = dir.path("devices/28-00000000000" + std::to_string(k));
        EXPECT_EQ(read_text(sensor + "/temperature").back(), '\n');
        EXPECT_NE(read_text(sensor + "/w1_slave").find(" YES\n"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir.path("devices/28-000000000003")));
    EXPECT_EQ(read_text(dir.path("devices/28-000000000001/temperature")), "20000\n");
    const std::string state = read_text(dir.path("state.json"));
    EXPECT_EQ(state.rfind("{\"t\":30.000,\"port\":4,\"heater\":0,\"valve\":0", 0), 0u) << state;
    EXPECT_NE(state.find("\"sensors\":[20.000,"), std::string::npos) << state;
    EXPECT_NE(state.find(",null,"), std::string::npos) << state;
    EXPECT_EQ(state.back(), '\n');
}

TEST(CommandLine, ExitCodesTellUsageFromRuntimeFailure) {
    TempDir dir;
    {
        Program p(dir, {"--help"});
        EXPECT_EQ(p.wait(), 0);
        EXPECT_NE(p.out().find("--devices"), std::string::npos);
    }
    {
        Program p(dir, {"--port", dir.path("port"), "--devices", dir.path("d"), "--pin-stop", "9"});
        EXPECT_EQ(p.wait(), 2);
        EXPECT_NE(p.err().find("--pin-stop"), std::string::npos);
    }
    {
        write_text(dir.path("plain"), "");
        Program p(dir, {"--port", dir.path("port"), "--devices", dir.path("plain"), "--duration",
                        "1", "--speed", "1000"});
        EXPECT_EQ(p.wait(), 1);
        EXPECT_NE(p.err().find(dir.path("plain")), std::string::npos);
    }
}

TEST(CommandLine, SigtermEndsARunWithoutDurationCleanly) {
    TempDir dir;
    Program p(dir, {"--port", dir.path("port"), "--devices", dir.path("devices"), "--state",
                    dir.path("state.json")});
    ASSERT_GT(p.pid(), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir.path("state.json")) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(dir.path("state.json")));
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(std::chrono::seconds(5)), 0) << p.err();
}

TEST(CommandLine, KillsTheLoggerAtItsSimulatedTime) {
    TempDir dir;
    const pid_t logger = ::fork();
    ASSERT_GE(logger, 0);
    if (logger == 0) {
        ::pause();
        ::_exit(0);
    }
    write_text(dir.path("logger.pid"), std::to_string(logger) + "\n");
    Program p(dir, {"--port", dir.path("port"), "--devices", dir.path("devices"),
                    "--kill-logger-at", "20", "--logger-pidfile", dir.path("logger.pid"),
                    "--duration", "40", "--speed", "100000"});
    EXPECT_EQ(p.wait(), 0) << p.err();
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t r = 0;
    while ((r = ::waitpid(logger, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r == 0) {  // never signalled: do not leave it behind
        ::kill(logger, SIGKILL);
        ::waitpid(logger, &status, 0);
        FAIL() << "the logger was not terminated";
    }
    ASSERT_EQ(r, logger);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_NE(p.out().find(std::to_string(logger)), std::string::npos);
}

} // namespace
} // namespace tarnovit::column_sim
