/*
 * A GoogleTest fixture that seeds a small 1-Wire device tree, launches processes with their output
 * sent to files, and reads the log back as fixed-size lines. start() records each pid in running_,
 * finish() reaps it and takes it off the list, and TearDown() kills whatever is left. A pid taken
 * straight from spawn() is not on that list, so the caller has to pass it to finish().
 */
#pragma once
// The built logger run as a process against a scratch directory of its own.

#include "tools/logger/tests/TempDir.h"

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

namespace tarnovit::logger::testing {

constexpr std::size_t line_size = 60; // 58 characters and CR LF

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(devices() / "28-000000000002/temperature", "-10500\n");
        // The two devices differ in layout: one has a plain temperature file in thousandths of a
        // degree (-10500 is -10.5), the other only w1_slave, with the value after t=.
        write_file(devices() / "28-000000000001/w1_slave",
                   "72 01 4b 46 7f ff 0e 10 57 : crc=57 YES\n"
                   "72 01 4b 46 7f ff 0e 10 57 t=78125\n");
    }

    void TearDown() override
    {
        // SIGKILL, because the logger blocks SIGTERM and takes it only between lines; the wait
        // reaps the child before dir_ is destroyed.
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::filesystem::path devices() const { return dir_ / "devices"; }
    std::filesystem::path log() const { return dir_ / "keeper.log"; }
    std::string err_text() const { return read_file(dir_ / "stderr"); }
    std::string out_text() const { return read_file(dir_ / "stdout"); }

    // The logger with `args`; with `program` false, args[0] is the program to run.
    pid_t start(std::vector<std::string> args, bool program = true)
    {
        if (program)
            args.insert(args.begin(), TARNOVIT_LOGGER_PROGRAM);
        const pid_t pid = spawn(std::move(args), "stdout", "stderr");
        running_.push_back(pid);
        return pid;
    }

    // Runs args[0] (found on PATH when it has no slash) with its output in `out` and `err`
    // under the test's directory.
    pid_t spawn(std::vector<std::string> args, const std::string& out, const std::string& err)
    {
        // These pointers refer into args, which must stay alive and unchanged until the spawn call
        // returns.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / out).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / err).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        return pid;
    }

    // Exit code, or -1 when it did not exit normally.
    int finish(pid_t pid)
    {
        int status = 0;
        // Blocks until the process ends, so a logger that runs on must be signalled first.
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // Once reaped, the pid may be reused, and TearDown() must not kill a stranger.
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int run(std::vector<std::string> args) { return finish(start(std::move(args))); }

    std::vector<std::string> log_lines() const
    {
        const std::string text = read_file(log());
        std::vector<std::string> lines;
        // An incomplete last line is left out: 130 bytes give two lines.
        for (std::size_t at = 0; at + line_size <= text.size(); at += line_size)
            lines.push_back(text.substr(at, line_size));
        return lines;
    }

    bool wait_for_lines(std::size_t count) const
    {
        // Polls for about 10 seconds at most, 500 times 20 ms.
        for (int i = 0; i < 500; ++i) {
            if (log_lines().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static int seconds_of_day(const std::string& line)
    {
        // "01:02:03" gives 3723; the count starts again from 0 at midnight.
        return std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60
               + std::stoi(line.substr(6, 2));
    }

    TempDir dir_;
    std::vector<pid_t> running_;
};

} // namespace tarnovit::logger::testing
