#include "web/WebServer.h"

#include "web/StateJson.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace tarnovit::web {
namespace {

constexpr int kHousekeepingMs = 50;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr int kReadsPerWake = 4;  // then the next connection gets its turn

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Conn {
    int fd = -1;
    std::string in;
    std::string out;
    std::size_t out_off = 0;
    bool stream = false;
    bool closing = false;      // close once `out` is sent
    bool want_write = false;   // EPOLLOUT armed
    bool event_pending = false;
    std::int64_t opened_ms = 0;
    std::int64_t last_request_ms = 0;  // end of the last request, or the connection's opening
    std::int64_t head_started_ms = -1; // first byte of a request not yet complete
    std::int64_t last_progress_ms = 0; // last time queued bytes moved
    std::int64_t last_event_ms = -1000000;
    std::int64_t rate_window_ms = 0;
    int rate_count = 0;
    std::uint64_t sent_seq = 0;
    std::size_t unsent() const { return out.size() - out_off; }
};

} // namespace

struct WebServer::Impl {
    WebServerConfig cfg;
    host::RemoteStop* remote_stop = nullptr;
    JournalCsv journal;

    int listen_fd = -1, epoll_fd = -1, wake_fd = -1, timer_fd = -1;
    int bound_port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> wake_pending{false};

    // The hand-over from publish(): latest wins, and neither side ever waits for the other (a
    // lock here would let this low-priority thread, preempted while holding it, hold up the
    // controller).
    std::atomic<host::SnapshotPtr*> handover{nullptr};

    // Server thread only.
    host::SnapshotPtr latest;
    std::string event_cache;  // "event: state\ndata: ...\n\n" of `latest`
    std::uint64_t event_seq = 0;
    std::unordered_map<int, std::unique_ptr<Conn>> conns;
    std::size_t stream_count = 0;

    mutable std::mutex stats_mu;
    ServerStats stats;

    ~Impl() {
        close_all();
        delete handover.exchange(nullptr);
    }

    void close_all() {
        for (auto& [fd, c] : conns) ::close(fd);
        conns.clear();
        for (int* fd : {&listen_fd, &epoll_fd, &wake_fd, &timer_fd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    template <typename F> void count(F&& f) {
        std::lock_guard<std::mutex> lock(stats_mu);
        f(stats);
    }

    bool open_socket(std::string& error) {
        const ListenAddress& a = cfg.listen;
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (a.ipv6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
            s6->sin6_family = AF_INET6;
            s6->sin6_port = htons(static_cast<std::uint16_t>(a.port));
            ::inet_pton(AF_INET6, a.host.c_str(), &s6->sin6_addr);
            len = sizeof *s6;
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
            s4->sin_family = AF_INET;
            s4->sin_port = htons(static_cast<std::uint16_t>(a.port));
            ::inet_pton(AF_INET, a.host.c_str(), &s4->sin_addr);
            len = sizeof *s4;
        }
        const std::string where = (a.ipv6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
        listen_fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listen_fd < 0) {
            error = std::string("веб-страница: не удалось создать сокет: ") + std::strerror(errno);
            return false;
        }
        int one = 1;
        ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (a.ipv6) ::setsockopt(listen_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listen_fd, 128) != 0) {
            error = "веб-страница: не удалось занять адрес " + where + ": " + std::strerror(errno);
            return false;
        }
        sockaddr_storage got{};
        socklen_t got_len = sizeof got;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&got), &got_len);
        bound_port = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
        epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (epoll_fd < 0 || wake_fd < 0 || timer_fd < 0) {
            error = std::string("веб-страница: ") + std::strerror(errno);
            return false;
        }
        itimerspec its{};
        its.it_interval.tv_nsec = kHousekeepingMs * 1000000L;
        its.it_value = its.it_interval;
        ::timerfd_settime(timer_fd, 0, &its, nullptr);
        for (int fd : {listen_fd, wake_fd, timer_fd}) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
        }
        return true;
    }

    void run() {
        // The least urgent thread of the program: where it competes for a core with the
        // controller, the controller wins.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        epoll_event events[64];
        while (!stopping.load()) {
            const int n = ::epoll_wait(epoll_fd, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                const std::uint32_t ev = events[i].events;
                if (fd == listen_fd) accept_all();
                else if (fd == wake_fd) take_snapshot();
                else if (fd == timer_fd) housekeeping();
                else on_conn_event(fd, ev);
            }
        }
    }

    void accept_all() {
        for (;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // EMFILE and the like: the pending connection stays queued; the next wake retries.
                return;
            }
            if (conns.size() >= cfg.limits.max_connections) {
                static const char busy[] =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] ssize_t w = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                count([](ServerStats& s) { ++s.refused; });
                continue;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            const std::int64_t now = now_ms();
            c->opened_ms = c->last_request_ms = c->last_progress_ms = c->rate_window_ms = now;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = fd;
            if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            conns.emplace(fd, std::move(c));
            count([&](ServerStats& s) {
                ++s.accepted;
                s.open = conns.size();
            });
        }
    }

    void close_conn(Conn& c) {
        const int fd = c.fd;
        if (c.stream) --stream_count;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        conns.erase(fd);  // c is gone from here on
        count([&](ServerStats& s) {
            s.open = conns.size();
            s.streams = stream_count;
        });
    }

    void set_write_interest(Conn& c, bool want) {
        if (c.want_write == want) return;
        c.want_write = want;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
        ev.data.fd = c.fd;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    }

    // Sends what is queued; false when the connection was closed.
    bool flush(Conn& c) {
        while (c.unsent() > 0) {
            const ssize_t w = ::send(c.fd, c.out.data() + c.out_off, c.unsent(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                c.out_off += static_cast<std::size_t>(w);
                c.last_progress_ms = now_ms();
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            close_conn(c);
            return false;
        }
        if (c.unsent() == 0) {
            c.out.clear();
            c.out_off = 0;
            if (c.closing) {
                close_conn(c);
                return false;
            }
        } else if (c.out_off > 64 * 1024) {
            c.out.erase(0, c.out_off);
            c.out_off = 0;
        }
        set_write_interest(c, c.unsent() > 0);
        return true;
    }

    void queue(Conn& c, const std::string& bytes) {
        if (c.unsent() == 0) c.last_progress_ms = now_ms();
        c.out += bytes;
    }

    void fail(Conn& c, int status) {
        Response r;
        r.status = status;
        r.content_type = "text/plain; charset=utf-8";
        r.body = status == 429 ? "Слишком много запросов\n" : status == 408 ? "Запрос не закончен вовремя\n"
                                                                            : "Неверный запрос\n";
        queue(c, serialize(r, false));
        c.closing = true;
        c.in.clear();
        count([](ServerStats& s) { ++s.bad_requests; });
    }

    void on_conn_event(int fd, std::uint32_t ev) {
        auto it = conns.find(fd);
        if (it == conns.end()) return;
        Conn& c = *it->second;
        if (ev & (EPOLLERR | EPOLLHUP)) {
            close_conn(c);
            return;
        }
        if (ev & EPOLLOUT) {
            if (!flush(c)) return;
        }
        if (ev & (EPOLLIN | EPOLLRDHUP)) on_readable(c);
    }

    void on_readable(Conn& c) {
        char buf[kReadChunk];
        const std::size_t cap = cfg.limits.request.max_head + cfg.limits.request.max_body;
        for (int round = 0; round < kReadsPerWake; ++round) {
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) {
                // The client is done sending; what we still owe it may be lost, which is its choice.
                close_conn(c);
                return;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                close_conn(c);
                return;
            }
            // A stream, or a connection we are closing, takes no more requests: drop what comes.
            if (c.stream || c.closing) continue;
            if (c.in.empty()) c.head_started_ms = now_ms();
            c.in.append(buf, static_cast<std::size_t>(n));
            if (!handle_input(c)) return;
            if (c.in.size() > cap) {
                fail(c, 431);
                break;
            }
        }
        flush(c);
    }

    // Parses and answers every complete request in `in`; false when the connection was closed.
    bool handle_input(Conn& c) {
        while (!c.in.empty() && !c.closing && !c.stream) {
            HttpRequest req;
            const ParseResult pr = parse_request(c.in, req, cfg.limits.request);
            if (pr.status == ParseStatus::Incomplete) return true;
            if (pr.status != ParseStatus::Done) {
                fail(c, pr.http_status);
                return true;
            }
            c.in.erase(0, pr.consumed);
            const std::int64_t now = now_ms();
            c.head_started_ms = c.in.empty() ? -1 : now;
            c.last_request_ms = now;
            if (now - c.rate_window_ms >= 1000) {
                c.rate_window_ms = now;
                c.rate_count = 0;
            }
            if (++c.rate_count > cfg.limits.requests_per_second) {
                fail(c, 429);
                return true;
            }
            answer(c, req);
        }
        return true;
    }

    void answer(Conn& c, const HttpRequest& req) {
        count([](ServerStats& s) { ++s.requests; });
        RouteContext ctx;
        ctx.access = &cfg.access;
        ctx.snapshot = latest;
        ctx.stop = remote_stop;
        ctx.journal = journal ? &journal : nullptr;
        Response r = route(req, ctx);
        if (r.event_stream && !r.head_only) {
            if (stream_count >= cfg.limits.max_streams) {
                Response busy;
                busy.status = 503;
                busy.content_type = "text/plain; charset=utf-8";
                busy.body = "Слишком много открытых страниц\n";
                queue(c, serialize(busy, false));
                c.closing = true;
                return;
            }
            queue(c, serialize(r, true));
            // The browser reconnects after this long when the stream breaks.
            queue(c, "retry: 3000\n\n");
            c.stream = true;
            c.in.clear();
            ++stream_count;
            count([&](ServerStats& s) { s.streams = stream_count; });
            send_event(c, now_ms());
            return;
        }
        const bool keep = req.keep_alive() && !r.event_stream;
        queue(c, serialize(r, keep));
        if (!keep) c.closing = true;
    }

    void take_snapshot() {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(wake_fd, &v, sizeof v);
        wake_pending.store(false);
        if (stopping.load()) return;
        if (host::SnapshotPtr* fresh = handover.exchange(nullptr)) {
            latest = std::move(*fresh);
            delete fresh;
        }
        if (!latest) return;
        const std::int64_t now = now_ms();
        for (auto it = conns.begin(); it != conns.end();) {
            Conn& c = *it->second;
            ++it;  // send_event may close c
            if (c.stream) {
                c.event_pending = true;
                try_event(c, now);
                flush(c);
            }
        }
    }

    // Latest wins: a stream gets at most events_per_second events, and none while it has not
    // taken the previous ones; what it missed meanwhile it never sees.
    void try_event(Conn& c, std::int64_t now) {
        if (!c.event_pending) return;
        const int eps = cfg.limits.events_per_second > 0 ? cfg.limits.events_per_second : 1;
        if (now - c.last_event_ms < 1000 / eps) return;
        if (c.unsent() > cfg.limits.max_unsent) return;
        send_event(c, now);
    }

    void send_event(Conn& c, std::int64_t now) {
        if (!latest) return;
        if (event_seq != latest->seq || event_cache.empty()) {
            event_cache = "event: state\ndata: " + state_json(*latest) + "\n\n";
            event_seq = latest->seq;
        }
        c.event_pending = false;
        if (c.sent_seq == latest->seq && c.sent_seq != 0) return;
        c.sent_seq = latest->seq;
        c.last_event_ms = now;
        queue(c, event_cache);
        count([](ServerStats& s) { ++s.events_sent; });
    }

    void housekeeping() {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(timer_fd, &v, sizeof v);
        const std::int64_t now = now_ms();
        const ServerLimits& lim = cfg.limits;
        for (auto it = conns.begin(); it != conns.end();) {
            Conn& c = *it->second;
            ++it;
            if (c.unsent() > 0 && now - c.last_progress_ms > lim.stall_timeout_ms) {
                close_conn(c);
                continue;
            }
            if (c.stream) {
                if (c.event_pending) {
                    try_event(c, now);
                } else if (now - c.last_event_ms > lim.stream_ping_ms && c.unsent() == 0) {
                    c.last_event_ms = now;
                    queue(c, ": ping\n\n");
                }
                if (c.unsent() > 0) flush(c);
                continue;
            }
            if (c.closing) continue;  // the stall timeout ends it if the client never reads
            if (c.head_started_ms >= 0 && now - c.head_started_ms > lim.head_timeout_ms) {
                fail(c, 408);
                flush(c);
                continue;
            }
            if (c.in.empty() && c.unsent() == 0 && now - c.last_request_ms > lim.idle_timeout_ms) close_conn(c);
        }
    }
};

WebServer::WebServer(WebServerConfig config, host::RemoteStop* stop, JournalCsv journal)
    : impl_(std::make_unique<Impl>()) {
    impl_->cfg = std::move(config);
    impl_->remote_stop = stop;
    impl_->journal = std::move(journal);
}

WebServer::~WebServer() { stop(); }

bool WebServer::start(std::string& error) {
    if (impl_->thread.joinable()) return true;
    if (!impl_->open_socket(error)) {
        impl_->close_all();
        return false;
    }
    // Signals go to the program's own threads, never to this one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    impl_->thread = std::thread([this] { impl_->run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A snapshot published before the start is taken now.
    impl_->wake_pending.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(impl_->wake_fd, &one, sizeof one);
    return true;
}

void WebServer::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(impl_->wake_fd, &one, sizeof one);
    impl_->thread.join();
    impl_->close_all();
}

int WebServer::port() const { return impl_->bound_port; }

ServerStats WebServer::stats() const {
    std::lock_guard<std::mutex> lock(impl_->stats_mu);
    return impl_->stats;
}

void WebServer::publish(const host::SnapshotPtr& snapshot) {
    // A snapshot the server never took is dropped here: the newer one replaces it.
    delete impl_->handover.exchange(new host::SnapshotPtr(snapshot));
    if (!impl_->wake_pending.exchange(true) && impl_->wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(impl_->wake_fd, &one, sizeof one);
    }
}

} // namespace tarnovit::web
