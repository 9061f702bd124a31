#pragma once
// A server program of the test's own (a session bus, a sound server, a recorder): started with
// extra environment, paused and resumed as a server that hangs, killed with the test.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnovit::test {

class Daemon {
public:
    // `out`: the file that receives its standard output (and error, when `err_too`).
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
               bool err_too = true) {
        std::vector<std::string> e(env);
        for (char** p = environ; *p; ++p) e.emplace_back(*p);
        std::vector<char*> ev, av;
        for (auto& s : e) ev.push_back(s.data());
        ev.push_back(nullptr);
        std::vector<std::string> a(argv);
        for (auto& s : a) av.push_back(s.data());
        av.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err_too) posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int rc = posix_spawnp(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }
    ~Daemon() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    void pause() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

inline bool wait_for_path(const std::string& path, int ms = 5000) {
    for (int i = 0; i < ms / 20; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(path);
}

} // namespace tarnovit::test
