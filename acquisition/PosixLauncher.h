#pragma once
// Starting the logger's program on Linux: a detached process of its own.

#include "acquisition/ProgramLauncher.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace tarnovit::acquisition {

// Runs the file named by the path itself (no shell, no PATH search, no arguments) in a new
// session with stdin, stdout and stderr on /dev/null, so it outlives the controller and its
// terminal. The process is a grandchild of ours whose parent we reap before returning: nothing
// is left for a SIGCHLD handler, and none is installed. A failing exec (missing file, directory,
// no execute bit, not a format the kernel runs) is reported as the launch's failure.
//
// The controller's working directory and environment are kept: a start script may rely on
// relative paths. Descriptors the controller holds open are not passed on, even those opened
// without close-on-exec (a parallel port claimed exclusively must not stay claimed by the logger
// after the controller ends).
//
// The program is opened once and judged on that descriptor (core/TrustedFile.h): it must be the
// controller user's or root's and writable by no one else, and a symlink in its place is refused.
// What runs is that descriptor (execveat), never the path again, so that nothing swapped in
// under the name after the check is started.
class PosixLauncher : public ProgramLauncher {
public:
    // `user`: the user the controller runs as, whom the program must belong to (or root).
    explicit PosixLauncher(uid_t user) : user_(user) {}

    bool launch(const std::string& path, std::string& error) override;

    // Runs after the program was judged and before it is started: a test swaps the file here.
    std::function<void()> after_check;

private:
    uid_t user_;
};

} // namespace tarnovit::acquisition
