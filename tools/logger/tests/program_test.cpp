// The built program against a fixture devices directory: options, exit codes, the lock and
// the signals end to end.

#include "tools/logger/tests/LoggerProgram.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnovit::logger {
namespace {

using testing::read_file;
using testing::Program;
using testing::TempDir;
using testing::line_size;
using testing::write_file;


TEST_F(Program, OnceAppendsOneLineOfTheMappedSensors)
{
    write_file(dir_ / "map.txt", "\n28-000000000001\n\n28-000000000002\n");
    const std::string first = "     78.1", second = "    -10.5", empty(9, ' ');
    struct Case {
        const char* label;
        std::vector<std::string> map_args;
        std::string columns;
    };
    const std::vector<Case> cases = {
        {"devices in sorted order", {}, first + ' ' + second + ' ' + empty + ' ' + empty + ' ' + empty},
        {"--sensors", {"--sensors", ",28-000000000002,,28-000000000001"},
         empty + ' ' + second + ' ' + empty + ' ' + first + ' ' + empty},
        {"--sensor", {"--sensor", "28-000000000002", "--sensor", "28-00000000000f"},
         second + ' ' + empty + ' ' + empty + ' ' + empty + ' ' + empty},
        {"--config", {"--config", (dir_ / "map.txt").string()},
         empty + ' ' + first + ' ' + empty + ' ' + second + ' ' + empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(log());
        std::vector<std::string> args = {"--devices", devices().string(), "--log",
                                         log().string(), "--once"};
        args.insert(args.end(), c.map_args.begin(), c.map_args.end());
        ASSERT_EQ(run(args), 0) << err_text();

        const std::string text = read_file(log());
        ASSERT_EQ(text.size(), line_size);
        EXPECT_EQ(text.substr(9, 49), c.columns);
        EXPECT_EQ(text.substr(58), "\r\n");

        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        const int drift = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec
                           - seconds_of_day(text) + 86400) % 86400;
        EXPECT_LE(drift, 5) << text.substr(0, 8);
    }
}

TEST_F(Program, EndsAnUnterminatedTailBeforeItsFirstLine)
{
    write_file(log(), "12:00:00 earlier\r\n12:00:01    7");
    ASSERT_EQ(run({"--devices", devices().string(), "--log", log().string(), "--once"}), 0);
    const std::string text = read_file(log());
    EXPECT_EQ(text.find("12:00:01    7\r\n"), 18u);
    EXPECT_EQ(text.size(), 18u + 15u + line_size);
}

TEST_F(Program, SecondLoggerForTheSameLogIsRefused)
{
    const pid_t first =
        start({"--devices", devices().string(), "--log", log().string(), "--period", "0.1"});
    ASSERT_TRUE(wait_for_lines(1));

    // Through another name of the same file as well: the lock belongs to the file.
    std::filesystem::create_symlink(log(), dir_ / "alias.log");
    for (const std::filesystem::path& path : {log(), dir_ / "alias.log"}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(run({"--devices", devices().string(), "--log", path.string(), "--once"}), 3);
        EXPECT_NE(err_text().find("уже работает другой логгер"), std::string::npos) << err_text();
        EXPECT_NE(err_text().find(path.string()), std::string::npos) << err_text();
    }

    const std::size_t before = log_lines().size();
    ASSERT_TRUE(wait_for_lines(before + 2)) << "the first logger stopped writing";
    ::kill(first, SIGTERM);
    EXPECT_EQ(finish(first), 0);

    // Every line whole: nothing of the refused instances, no half line from the stop.
    const std::string text = read_file(log());
    EXPECT_EQ(text.size() % line_size, 0u);
    for (const std::string& line : log_lines())
        EXPECT_EQ(line.substr(58), "\r\n");
}

// --replace: the logger the pid file names, confirmed by its program and the log's lock, is
// ended (also when it was stopped, as a hung one may be) and the new one writes the log. A pid
// file naming another program, or a logger of another log, is never signalled.
TEST_F(Program, ReplaceEndsTheConfirmedLoggerAndNothingElse)
{
    const std::string pidfile = (dir_ / "logger.pid").string();
    const auto args = [&](bool once) {
        std::vector<std::string> a{"--devices", devices().string(), "--log", log().string(),
                                   "--period", "0.1", "--pidfile", pidfile, "--replace"};
        if (once)
            a.push_back("--once");
        return a;
    };
    const pid_t first = start(args(false));
    ASSERT_TRUE(wait_for_lines(1));
    ASSERT_EQ(read_file(pidfile), std::to_string(first) + "\n");

    // The pid file names a process that is no logger: refused, that process untouched.
    const pid_t other = start({"/bin/sleep", "30"}, false);
    write_file(pidfile, std::to_string(other) + "\n");
    EXPECT_EQ(run(args(true)), 3);
    EXPECT_NE(err_text().find("не эта программа"), std::string::npos) << err_text();
    EXPECT_EQ(::kill(other, 0), 0) << "a process that is no logger was signalled";

    // Back to the right pid, but the logger stopped (SIGSTOP): ended all the same, replaced.
    write_file(pidfile, std::to_string(first) + "\n");
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    const pid_t second = start(args(false));
    EXPECT_EQ(finish(first), 0);
    const std::size_t before = log_lines().size();
    ASSERT_TRUE(wait_for_lines(before + 2)) << err_text();
    EXPECT_EQ(read_file(pidfile), std::to_string(second) + "\n");
    EXPECT_NE(err_text().find("прежний логгер"), std::string::npos) << err_text();
    for (const std::string& line : log_lines())
        EXPECT_EQ(line.substr(58), "\r\n");

    // A logger of another log named by the pid file: it does not hold this log's lock.
    const std::string other_log = (dir_ / "other.log").string();
    const pid_t third = start({"--devices", devices().string(), "--log", other_log, "--period", "0.1"});
    for (int i = 0; i < 250 && !std::filesystem::exists(other_log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(pidfile, std::to_string(third) + "\n");
    EXPECT_EQ(run(args(true)), 3);
    EXPECT_NE(err_text().find("не держит блокировку"), std::string::npos) << err_text();
    EXPECT_EQ(::kill(third, 0), 0);
    EXPECT_EQ(::kill(second, 0), 0);
}

// A rotation renames the log away: the logger goes on in a fresh file at the path, at once or on
// SIGHUP, and a logger left over after another has taken the new file ends instead of writing on.
TEST_F(Program, FollowsItsLogToTheFileThePathNames)
{
    const pid_t logger =
        start({"--devices", devices().string(), "--log", log().string(), "--period", "0.05"});
    ASSERT_TRUE(wait_for_lines(2));

    // Rotated as logrotate's "create" does: renamed away, a fresh empty file in its place.
    const auto old_log = dir_ / "keeper.log.1";
    std::filesystem::rename(log(), old_log);
    write_file(log(), "");
    ASSERT_TRUE(wait_for_lines(2)) << "the fresh log is not written";
    const std::size_t old_size = read_file(old_log).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_file(old_log).size(), old_size) << "the renamed file is still written";

    // Renamed away with nothing in its place: the path is left alone (the controller's watchdog
    // sees the log stand still) until SIGHUP asks for a fresh file.
    std::filesystem::rename(log(), old_log);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(log()));
    ::kill(logger, SIGHUP);
    ASSERT_TRUE(wait_for_lines(2)) << "no fresh log after SIGHUP";
    EXPECT_EQ(run({"--devices", devices().string(), "--log", log().string(), "--once"}), 3);

    // Another logger takes the path's file while this one is held: it is the one left over.
    ::kill(logger, SIGSTOP);
    std::filesystem::rename(log(), old_log);
    const pid_t successor = start({"--devices", devices().string(), "--log", log().string(),
                                   "--period", "0.05"});
    ASSERT_TRUE(wait_for_lines(1));
    ::kill(logger, SIGCONT);
    EXPECT_EQ(finish(logger), 3);
    EXPECT_NE(err_text().find("уже работает другой логгер"), std::string::npos) << err_text();
    ::kill(successor, SIGTERM);
    EXPECT_EQ(finish(successor), 0);
}

// A FIFO is no log: refused at once, not waited on for a reader.
TEST_F(Program, RefusesAFifoAsItsLog)
{
    ASSERT_EQ(::mkfifo(log().c_str(), 0600), 0);
    const pid_t logger = start({"--devices", devices().string(), "--log", log().string()});
    for (int i = 0; i < 250; ++i) {
        int status = 0;
        if (::waitpid(logger, &status, WNOHANG) == logger) {
            std::erase(running_, logger);
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_NE(err_text().find("не обычный файл"), std::string::npos) << err_text();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the logger hangs on the FIFO";
}

TEST_F(Program, SpeedAdvancesTheReadingTime)
{
    const auto began = std::chrono::steady_clock::now();
    const pid_t logger = start({"--devices", devices().string(), "--log", log().string(),
                                "--period", "0.2", "--speed", "3600"});
    ASSERT_TRUE(wait_for_lines(4));
    ::kill(logger, SIGINT);
    EXPECT_EQ(finish(logger), 0);
    const double real_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 4u);
    int simulated = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // 0.2 s of real time is 720 s of log time; the grid never puts two lines closer.
        const int step = (seconds_of_day(lines[i]) - seconds_of_day(lines[i - 1]) + 86400) % 86400;
        EXPECT_GE(step, 360) << lines[i - 1] << lines[i];
        simulated += step;
    }
    EXPECT_LE(simulated, real_seconds * 3600 + 3600);
}

TEST_F(Program, ExitCodesTellUsageFromRuntimeFailure)
{
    write_file(dir_ / "six.txt", "a\nb\nc\nd\ne\nf\n");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string message; // on stdout for code 0, else on stderr
    };
    const std::string missing_dir = (dir_ / "no-such-dir/keeper.log").string();
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, "--devices DIR"},
        {"version", {"--version"}, 0, "tarnovit-logger "},
        {"no log", {"--once"}, 2, "--log"},
        {"unknown option", {"--log", log().string(), "--fast"}, 2, "--fast"},
        {"bad period", {"--log", log().string(), "--period", "0"}, 2, "--period"},
        {"log cannot be opened", {"--log", missing_dir, "--once"}, 1, missing_dir},
        {"config cannot be read", {"--log", log().string(), "--config", (dir_ / "none").string()},
         1, (dir_ / "none").string()},
        {"config with six columns", {"--log", log().string(), "--config", (dir_ / "six.txt").string()},
         2, (dir_ / "six.txt").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.args), c.code);
        const std::string text = c.code == 0 ? out_text() : err_text();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(log())) << "a refused start must not create the log";
}

TEST_F(Program, InstalledStartScriptRunsTheLoggerFromAnyDirectory)
{
    // A directory whose name needs quoting in sh: the script must still name it as one word.
    const std::filesystem::path bin = dir_ / "it's a dir";
    std::filesystem::create_directories(bin);
    ASSERT_EQ(run({"--install-start-script", bin.string(), "--devices", devices().string(), "--log",
                   log().string(), "--period", "0.05", "--sensors", "28-000000000002,28-000000000001"}),
              0)
        << err_text();
    const std::filesystem::path script = bin / "tarnovit-logger-start";
    // Named as the window names it, and quoted for sh in the line to paste.
    EXPECT_NE(out_text().find("\"Задать путь и имя ТемпКипера\" (Path):  " + script.string()), std::string::npos)
        << out_text();
    EXPECT_NE(out_text().find(" 'Path=" + (dir_ / "it'\\''s a dir").string() + "/tarnovit-logger-start' "),
              std::string::npos)
        << out_text();
    EXPECT_EQ(std::filesystem::status(script).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    EXPECT_FALSE(std::filesystem::exists(log())) << "installing must not start logging";

    // Run as the watchdog runs it: from another directory, without a shell of its own.
    pid_t child = -1;
    std::string path = script.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    running_.push_back(child);
    ASSERT_TRUE(wait_for_lines(2));
    EXPECT_NE(log_lines().front().find("    -10.5      78.1"), std::string::npos) << log_lines().front();

    // Started again, as the watchdog restarts it while it still runs: the new one replaces it
    // (found by the pid file the script gave it beside itself), and one logger writes the log.
    const std::filesystem::path pidfile = bin / "tarnovit-logger.pid";
    for (int i = 0; i < 250 && !std::filesystem::exists(pidfile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(read_file(pidfile), std::to_string(child) + "\n");
    pid_t second = -1;
    posix_spawnattr_init(&attr);
    ASSERT_EQ(::posix_spawn(&second, path.c_str(), nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    running_.push_back(second);
    EXPECT_EQ(finish(child), 0);
    const std::size_t before = log_lines().size();
    ASSERT_TRUE(wait_for_lines(before + 2));
    EXPECT_EQ(read_file(pidfile), std::to_string(second) + "\n");
}

// With the logger running as the systemd user unit, the start script restarts the unit and
// starts no logger of its own (no systemd user session exists here: a stand-in systemctl that
// says the unit is active records what it was asked).
TEST_F(Program, StartScriptRestartsTheUserUnitWhenItIsActive)
{
    const std::filesystem::path here = dir_ / "column";
    std::filesystem::create_directories(here);
    ASSERT_EQ(run({"--install-start-script", here.string(), "--devices", devices().string(), "--log",
                   log().string(), "--period", "0.05"}),
              0)
        << err_text();
    const std::filesystem::path fake = dir_ / "bin";
    std::filesystem::create_directories(fake);
    write_file(fake / "systemctl", "#!/bin/sh\necho \"$*\" >>\"" + (dir_ / "systemctl.calls").string() +
                                       "\"\n[ \"$3\" = is-active ] && exit 0\nexit 0\n");
    std::filesystem::permissions(fake / "systemctl", std::filesystem::perms::owner_all);
    const std::string path = (here / "tarnovit-logger-start").string();
    const std::string command = "PATH='" + fake.string() + ":/usr/bin:/bin' '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir_ / "systemctl.calls"),
              "--user --quiet is-active tarnovit-logger\n--user restart tarnovit-logger\n");
    EXPECT_FALSE(std::filesystem::exists(log())) << "a second logger was started beside the unit";
}

} // namespace
} // namespace tarnovit::logger
