#pragma once
// Every core busy: one child process per online CPU spinning at nice 0, started and stopped by
// the benchmark. The children die with the benchmark as well (PR_SET_PDEATHSIG), so a crashed
// run leaves no spinner behind.

#include <csignal>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

class LoadGenerator {
public:
    LoadGenerator() = default;
    LoadGenerator(const LoadGenerator&) = delete;
    LoadGenerator& operator=(const LoadGenerator&) = delete;
    ~LoadGenerator() { stop(); }

    // Returns the number of spinners started.
    int start() {
        const pid_t parent = ::getpid();
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < (n > 0 ? n : 1); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);  // the parent is already gone
                ::setpriority(PRIO_PROCESS, 0, 0);
                // Nothing but arithmetic in the child: it runs no code of the parent's libraries.
                volatile unsigned long x = 0;
                for (;;) x = x * 6364136223846793005ul + 1;
            }
            if (pid > 0) children_.push_back(pid);
        }
        return static_cast<int>(children_.size());
    }

    void stop() {
        for (pid_t pid : children_) ::kill(pid, SIGKILL);
        for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
        children_.clear();
    }

private:
    std::vector<pid_t> children_;
};

} // namespace bench
