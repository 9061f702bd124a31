#include "acquisition/PosixLauncher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnovit::acquisition {
namespace {

namespace fs = std::filesystem;

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "launcher-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void write_file(const fs::path& path, const std::string& text, fs::perms mode)
    {
        std::ofstream(path) << text;
        fs::permissions(path, mode);
    }

    static bool wait_for(const fs::path& path)
    {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(path))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static std::string read_all(const fs::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A launcher that leaves its intermediate process unreaped, or starts the program as our
    // own child, leaves something for waitpid to find.
    static void expect_no_child_left()
    {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    fs::path dir_;
};

constexpr fs::perms executable = fs::perms::owner_all | fs::perms::group_read
                                 | fs::perms::group_exec | fs::perms::others_read
                                 | fs::perms::others_exec;
constexpr fs::perms readable = fs::perms::owner_read | fs::perms::owner_write
                               | fs::perms::group_read | fs::perms::others_read;

TEST_F(LauncherTest, StartsDetachedProgramThatOutlivesTheLauncher)
{
    const fs::path marker = dir_ / "marker";
    // Opened without close-on-exec, as a careless part of the controller might hold a file.
    const int held = ::open((dir_ / "held").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(held, 0);
    const std::string self = "/proc/$$";
    write_file(dir_ / "logger.sh",
               "#!/bin/sh\n"
               "stdio=$(readlink " + self + "/fd/0 " + self + "/fd/1 " + self + "/fd/2)\n"
               "stat=$(cat " + self + "/stat)\n"
               "inherited=closed; [ -e " + self + "/fd/" + std::to_string(held)
                   + " ] && inherited=open\n"
               "sleep 0.3\n"
               "printf '%s\\n%s\\n%s\\n' \"$stat\" \"$stdio\" \"$inherited\" > '"
                   + (dir_ / "marker.tmp").string() + "'\n"
               "mv '" + (dir_ / "marker.tmp").string() + "' '" + marker.string() + "'\n",
               executable);

    {
        PosixLauncher launcher(::geteuid());
        std::string error = "stale";
        ASSERT_TRUE(launcher.launch((dir_ / "logger.sh").string(), error)) << error;
        EXPECT_EQ(error, "");
        // The program sleeps before it writes: a launcher that waited would see the marker.
        EXPECT_FALSE(fs::exists(marker));
    }
    ::close(held);
    expect_no_child_left();

    ASSERT_TRUE(wait_for(marker));
    std::istringstream report(read_all(marker));
    std::string stat_line, stdin_target, stdout_target, stderr_target, inherited;
    std::getline(report, stat_line);
    std::getline(report, stdin_target);
    std::getline(report, stdout_target);
    std::getline(report, stderr_target);
    std::getline(report, inherited);

    // /proc/PID/stat after the command name: state, ppid, pgrp, session.
    std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_NE(session, ::getsid(0)) << stat_line;
    EXPECT_NE(parent, ::getpid());

    EXPECT_EQ(stdin_target, "/dev/null");
    EXPECT_EQ(stdout_target, "/dev/null");
    EXPECT_EQ(stderr_target, "/dev/null");
    EXPECT_EQ(inherited, "closed");
}

TEST_F(LauncherTest, RunsThePathAsOneLiteralFileName)
{
    // Through a shell, "DIR/a;b $(x)" would run DIR/a, then try b and x.
    const fs::path program = dir_ / "a;b $(x)";
    write_file(program, "#!/bin/sh\ntouch '" + (dir_ / "marker").string() + "'\n", executable);
    write_file(dir_ / "a", "#!/bin/sh\ntouch '" + (dir_ / "shell-ran").string() + "'\n",
               executable);

    PosixLauncher launcher(::geteuid());
    std::string error;
    ASSERT_TRUE(launcher.launch(program.string(), error)) << error;

    ASSERT_TRUE(wait_for(dir_ / "marker"));
    EXPECT_FALSE(fs::exists(dir_ / "shell-ran"));
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists("x"));
    expect_no_child_left();
}

TEST_F(LauncherTest, ReportsWhatCannotBeStarted)
{
    write_file(dir_ / "not-executable.sh", "#!/bin/sh\ntouch '" + (dir_ / "ran").string() + "'\n",
               readable);
    // Executable but with no interpreter line: only a shell would run it.
    write_file(dir_ / "no-interpreter", "touch '" + (dir_ / "ran").string() + "'\n", executable);
    // Programs another user could have swapped: never started.
    const fs::path open_to_all = dir_ / "open-to-all";
    write_file(open_to_all, "#!/bin/sh\ntouch '" + (dir_ / "ran").string() + "'\n",
               executable | fs::perms::others_write);
    write_file(dir_ / "target", "#!/bin/sh\ntouch '" + (dir_ / "ran").string() + "'\n", executable);
    fs::create_symlink(dir_ / "target", dir_ / "link");
    const auto refused = [](const fs::path& p, const std::string& why) {
        return "\n отклонён: файл \"" + p.string() + "\"" + why;
    };

    struct Case {
        const char* label;
        std::string path;
        std::string reason;  // starting with a line end: the start refused, not failed
    };
    const std::vector<Case> cases = {
        {"missing file", (dir_ / "missing").string(), std::strerror(ENOENT)},
        {"missing directory", (dir_ / "no/such/logger").string(), std::strerror(ENOENT)},
        {"directory", dir_.string(), std::strerror(EACCES)},
        {"no execute bit", (dir_ / "not-executable.sh").string(), std::strerror(EACCES)},
        {"no interpreter line", (dir_ / "no-interpreter").string(), std::strerror(ENOEXEC)},
        {"empty path", "", "путь не задан"},
        {"writable by others", open_to_all.string(), refused(open_to_all, " доступен на запись группе или всем (права 0757)")},
        {"a symlink", (dir_ / "link").string(), refused(dir_ / "link", " - символическая ссылка")},
        {"embedded NUL", (dir_ / "no-interpreter").string() + std::string(1, '\0') + "x",
         "недопустимый символ в пути"},
    };

    PosixLauncher launcher(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        EXPECT_FALSE(launcher.launch(c.path, error));
        if (c.reason.starts_with("\n"))
            EXPECT_EQ(error, "Запуск программы \"" + c.path + "\"" + c.reason.substr(1));
        else
            EXPECT_EQ(error, "Не удалось запустить \"" + c.path + "\": " + c.reason);
    }
    expect_no_child_left();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(LauncherTest, RunsTheFileThatWasCheckedWhateverTakesItsNameMeanwhile)
{
    const fs::path program = dir_ / "start-logger";
    const fs::path hostile = dir_ / "hostile";
    write_file(program, "#!/bin/sh\ntouch '" + (dir_ / "checked-ran").string() + "'\n", executable);
    write_file(hostile, "#!/bin/sh\ntouch '" + (dir_ / "hostile-ran").string() + "'\n", executable);

    // Between the check and the start the name is given to another file, or to a symlink to it.
    struct Swap {
        const char* label;
        std::function<void()> swap;
    };
    const std::vector<Swap> swaps = {
        {"file renamed over it", [&] { fs::copy_file(hostile, dir_ / "h2"); fs::rename(dir_ / "h2", program); }},
        {"symlink put in its place", [&] { fs::remove(program); fs::create_symlink(hostile, program); }},
    };
    for (const Swap& s : swaps) {
        SCOPED_TRACE(s.label);
        fs::remove(program);
        fs::remove(dir_ / "checked-ran");
        write_file(program, "#!/bin/sh\ntouch '" + (dir_ / "checked-ran").string() + "'\n", executable);
        PosixLauncher launcher(::geteuid());
        launcher.after_check = s.swap;
        std::string error;
        ASSERT_TRUE(launcher.launch(program.string(), error)) << error;
        ASSERT_TRUE(wait_for(dir_ / "checked-ran"));
        EXPECT_FALSE(fs::exists(dir_ / "hostile-ran"));
    }
    expect_no_child_left();
}

} // namespace
} // namespace tarnovit::acquisition
