#include "acquisition/PosixLauncher.h"

#include "core/TrustedFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnovit::acquisition {
namespace {

std::string describe_failure(const std::string& path, const std::string& reason)
{
    return "Не удалось запустить \"" + path + "\": " + reason;
}

std::string errno_text(int code)
{
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

// Everything below runs between fork() and exec() in a copy of a possibly multi-threaded
// process, so it sticks to async-signal-safe calls and touches no allocator or lock.

[[noreturn]] void report_and_exit(int pipe_fd, int code)
{
    // A short or failed write leaves the parent with EOF, which it cannot tell from success;
    // a pipe write of 4 bytes is atomic, so only a vanished parent gets there.
    [[maybe_unused]] ssize_t written = ::write(pipe_fd, &code, sizeof code);
    ::_exit(127);
}

void set_all_close_on_exec(int max_fd)
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = 3; fd < max_fd; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC); // most are not open; EBADF is expected
}

[[noreturn]] void exec_grandchild(int program_fd, char* const argv[], int pipe_fd, int max_fd)
{
    // Signals the controller ignores or blocks would stay ignored or blocked across exec.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::sigaction(signal_number, &default_action, nullptr); // SIGKILL, SIGSTOP refuse: fine

    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0)
        report_and_exit(pipe_fd, errno);
    for (int target = 0; target <= 2; ++target)
        if (::dup2(null_fd, target) < 0)
            report_and_exit(pipe_fd, errno);
    if (null_fd > 2)
        ::close(null_fd);

    set_all_close_on_exec(max_fd);
    // A "#!" script is handed to its interpreter as /dev/fd/N, which must survive the exec.
    if (::fcntl(program_fd, F_SETFD, 0) != 0)
        report_and_exit(pipe_fd, errno);

    ::syscall(SYS_execveat, program_fd, "", argv, environ, AT_EMPTY_PATH);
    report_and_exit(pipe_fd, errno);
}

} // namespace

bool PosixLauncher::launch(const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = describe_failure(path, "путь не задан");
        return false;
    }
    // exec would stop at the first NUL and run some other file than the one named.
    if (path.find('\0') != std::string::npos) {
        error = describe_failure(path, "недопустимый символ в пути");
        return false;
    }

    trust::Opened program = trust::open_trusted_program(path, user_);
    if (!program) {
        error = program.refused.empty() || (program.err != 0 && program.err != ELOOP)
                    ? describe_failure(path, errno_text(program.err))
                    : "Запуск программы \"" + path + "\" отклонён: " + program.refused;
        return false;
    }
    struct Descriptor {
        int fd;
        ~Descriptor() { ::close(fd); }
    } program_fd{program.fd};
    if (after_check)
        after_check();

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        error = describe_failure(path, errno_text(errno));
        return false;
    }

    // Prepared before fork: the children must not allocate.
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    int max_fd = 1024;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        max_fd = static_cast<int>(limit.rlim_cur < 65536 ? limit.rlim_cur : 65536);

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        error = describe_failure(path, errno_text(code));
        return false;
    }
    if (middle == 0) {
        ::close(status_pipe[0]);
        // The new session drops the controlling terminal; the grandchild, not being a
        // session leader, can never acquire one again.
        if (::setsid() < 0)
            report_and_exit(status_pipe[1], errno);
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            report_and_exit(status_pipe[1], errno);
        if (grandchild == 0)
            exec_grandchild(program_fd.fd, argv, status_pipe[1], max_fd);
        ::_exit(0);
    }

    ::close(status_pipe[1]);
    // The middle process exits at once; reaping it here leaves no zombie and hands the
    // grandchild over to init.
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }

    // EOF without data: exec closed the write end (close-on-exec), the program runs.
    int child_errno = 0;
    std::size_t received = 0;
    while (received < sizeof child_errno) {
        const ssize_t n = ::read(status_pipe[0], reinterpret_cast<char*>(&child_errno) + received,
                                 sizeof child_errno - received);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
    }
    ::close(status_pipe[0]);

    if (received == sizeof child_errno) {
        error = describe_failure(path, errno_text(child_errno));
        return false;
    }
    error.clear();
    return true;
}

} // namespace tarnovit::acquisition
