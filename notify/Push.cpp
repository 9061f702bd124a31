/*
 * Sends queued events to the web hook and the command from one worker thread. raise() puts a copy
 * in a bounded queue; run() takes one at a time, drops repeats, and calls deliver() with growing
 * pauses until every channel has taken it or the tries run out. mu_ guards the queue, the flags
 * and the counters, while last_sent_ and state_ belong to the worker alone. Setting stop_ ends
 * every wait: the queue, the back-off, a transfer and a running command.
 */
#include "notify/Push.h"

#include "notify/Render.h"

#include "acquisition/StartTrust.h"
#include "core/TrustedFile.h"
#include "core/ThreadName.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnovit::notify {
namespace {

constexpr std::size_t kQueueMax = 64;
constexpr int kTries = 5;            // per event: 1 + 4 retries
constexpr int kFirstBackoffMs = 1000;

std::int64_t wall_now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// Claiming all bytes keeps curl going; a smaller count would abort the transfer. Without this
// callback curl would write the reply to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

} // namespace

Push::Push(PushConfig cfg, std::string settings_path, std::function<void(const std::string&)> tell)
    : cfg_(std::move(cfg)), settings_path_(std::move(settings_path)), tell_(std::move(tell)) {
    // One initialisation per process, finished before the worker can touch curl.
    static CurlGlobal curl_global;
    // Started in the body, when all members the worker uses are already constructed.
    thread_ = std::thread([this] {
        name_this_thread("tarnovit-push");
        run();
    });
}

Push::~Push() {
    {
        // The program's last events (its final stop) get a moment to go out.
        std::unique_lock lock(mu_);
        // Ends early once the worker is idle. After two seconds, whatever is still queued is lost.
        cv_.wait_for(lock, std::chrono::seconds(2), [this] { return queue_.empty() && !busy_; });
        stop_ = true;
    }
    cv_.notify_all();
    // The worker uses this object's members, so it must have ended before they are destroyed.
    thread_.join();
}

void Push::raise(const Event& e) {
    {
        std::lock_guard lock(mu_);
        // When full, the oldest event gives way: the 65th waiting event pushes out the first.
        if (queue_.size() >= kQueueMax) {
            queue_.pop_front();
            ++stats_.dropped;
        }
        queue_.push_back(e);
        // Stamped on arrival rather than on sending, so back-off does not shift the time shown or
        // the repeat window.
        if (queue_.back().wall_ms == 0) queue_.back().wall_ms = wall_now_ms();
    }
    cv_.notify_all();
}

PushStats Push::stats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

bool Push::idle() const {
    std::lock_guard lock(mu_);
    return queue_.empty() && !busy_;
}

bool Push::wait_or_stop(int ms) {
    std::unique_lock lock(mu_);
    // True means stop. raise() signals the same condition variable, but the predicate ignores new
    // events, so they do not cut a back-off short.
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void Push::run() {
    for (;;) {
        Event e;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Stop is tested first, so events still queued at that point are not sent.
            if (stop_) return;
            e = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop; otherwise idle() and the destructor could see an
            // empty queue while an event is still in hand.
            busy_ = true;
        }
        auto last = last_sent_.find(e.kind);
        // With repeat_s 60, an event 30 s after the last sent one of its kind is left out and one
        // 60 s after goes out. Left-out and failed events do not move the mark.
        if (cfg_.repeat_s > 0 && last != last_sent_.end() && e.wall_ms - last->second < cfg_.repeat_s * 1000LL) {
            std::lock_guard lock(mu_);
            ++stats_.suppressed;
            busy_ = false;
            cv_.notify_all();
            continue;
        }
        bool ok = false;
        int backoff = kFirstBackoffMs;
        for (int attempt = 0; attempt < kTries && !ok; ++attempt) {
            if (attempt > 0 && wait_or_stop(backoff)) return;
            // Doubled before each wait is reached, so the pauses between the five attempts are 2,
            // 4, 8 and 16 s. Other events queue meanwhile.
            backoff *= 2;
            ok = deliver(e);
            if (!ok) {
                std::lock_guard lock(mu_);
                ++stats_.failures;
            }
        }
        std::lock_guard lock(mu_);
        if (ok) {
            ++stats_.sent;
            last_sent_[e.kind] = e.wall_ms;
        } else {
            ++stats_.dropped;
        }
        busy_ = false;
        cv_.notify_all();
    }
}

bool Push::deliver(const Event& e) {
    bool ok = true;
    std::string why;
    if (!cfg_.webhook.empty()) {
        why.clear();
        const bool sent = post_webhook(e, why);
        channel_state("веб-хук", sent ? "" : why);
        // No early return: a failing web hook does not keep the command from running. One failure
        // makes the whole event fail, and a retry goes through both channels again.
        ok = ok && sent;
    }
    if (!cfg_.command.empty()) {
        why.clear();
        const bool ran = run_command(e, why);
        channel_state("команда оповещения", ran ? "" : why);
        ok = ok && ran;
    }
    return ok;
}

void Push::channel_state(const std::string& channel, const std::string& why) {
    // A new channel starts with an empty text, meaning working, so its first success is silent. A
    // different reason while failing is told again.
    std::string& told = state_[channel];
    if (told == why) return;
    const bool was_failing = !told.empty();
    told = why;
    if (!tell_) return;
    if (!why.empty()) tell_("Оповещение: " + channel + " не работает: " + why);
    else if (was_failing) tell_("Оповещение: " + channel + " снова работает");
}

bool Push::post_webhook(const Event& e, std::string& why) {
    CURL* curl = curl_easy_init();
    if (!curl) {
        why = "libcurl не запускается";
        return false;
    }
    const std::string body = render_body(cfg_.body, e);
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + cfg_.content_type).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, cfg_.webhook.c_str());
    // Keeps a configured URL from reaching curl's other protocols, such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps only the pointer, so body must live until the transfer ends; the same holds for
    // headers.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Stops curl from using signals for timeouts, which is unsuitable with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(cfg_.timeout_s));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(cfg_.timeout_s));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!cfg_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, cfg_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    // Shutting down ends a transfer that hangs, rather than waiting out its timeout.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // The plus turns the lambda into a plain function pointer, which the variadic setopt needs.
    // Returning 1 makes curl abort the transfer.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto* p = static_cast<Push*>(self);
        std::lock_guard lock(p->mu_);
        return p->stop_ ? 1 : 0;
    });
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // The reason only: curl's own error buffer may quote the URL, and the URL holds the secret.
    if (rc != CURLE_OK) {
        why = curl_easy_strerror(rc);
        return false;
    }
    // curl reports success for any completed exchange, so a 404 must be caught here. Redirects are
    // not followed and count as failures too.
    if (status < 200 || status > 299) {
        why = "сервер ответил " + std::to_string(status);
        return false;
    }
    return true;
}

bool Push::run_command(const Event& e, std::string& why) {
    why = acquisition::refused_start(settings_path_, cfg_.command, ::geteuid());
    if (!why.empty()) return false;
    // The command is judged on the descriptor it then runs from, as the watchdog's program is.
    trust::Opened program = trust::open_trusted_program(cfg_.command, ::geteuid());
    if (!program) {
        why = program.refused.empty() ? "не запускается " + cfg_.command + ": " + std::strerror(program.err)
                                      : "Запуск программы \"" + cfg_.command + "\" отклонён: " + program.refused;
        return false;
    }
    // Closes the descriptor on every return below, including the failed ones.
    struct Descriptor {
        int fd;
        ~Descriptor() { ::close(fd); }
    } program_fd{program.fd};
    const std::string run_path = "/dev/fd/" + std::to_string(program_fd.fd);
    std::vector<std::string> env = event_environment(e);
    // Inherited variables with the event prefix are left out, so the command sees this event's
    // values only.
    for (char** p = environ; p && *p; ++p)
        if (std::strncmp(*p, "TARNOVIT_EVENT_", 15) != 0) env.emplace_back(*p);
    std::vector<char*> envp;
    // These pointers lead into env's strings, so env must not change before the spawn.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = cfg_.command;
    // The command gets its configured path as its name and no arguments; no shell is involved.
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The same descriptor in the child, without close-on-exec, so that exec runs that file.
    posix_spawn_file_actions_adddup2(&fa, program_fd.fd, program_fd.fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that the timeout ends whatever it started too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child would otherwise inherit this thread's blocked signals, and they would stay blocked
    // after exec.
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, run_path.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself rather than setting errno.
    if (err != 0) {
        why = "не запускается " + cfg_.command + ": " + std::strerror(err);
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(cfg_.timeout_s);
    int status = 0;
    for (;;) {
        // Returns 0 while the command runs, so the loop looks again every 20 ms for its end, a
        // stop or the deadline.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            why = std::string("waitpid: ") + std::strerror(errno);
            return false;
        }
        bool stopping = false;
        {
            std::lock_guard lock(mu_);
            stopping = stop_;
        }
        if (stopping || std::chrono::steady_clock::now() >= end) {
            ::kill(-pid, SIGKILL);
            // Collects the killed child, which would otherwise remain a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            why = cfg_.command + " не закончилась за " + std::to_string(cfg_.timeout_s) + " с";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = cfg_.command + (WIFEXITED(status) ? " вышла с кодом " + std::to_string(WEXITSTATUS(status))
                                            : " прервана сигналом " + std::to_string(WTERMSIG(status)));
    return false;
}

} // namespace tarnovit::notify
