#include "web/WebServer.h"

#include "web/StateJson.h"
#include "core/ThreadName.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace tarnovit::web {
namespace {

constexpr int kFeederTickMs = 100;  // the feeder's poll; a back-off ends within this
constexpr std::size_t kThreadStack = 256 * 1024;  // of each connection's thread
constexpr std::size_t kStreamBlock = 4096;
constexpr int kLowPriority = 10;    // nice of the server's threads
constexpr int kReceiveBuffer = 16 * 1024;
constexpr int kAcceptBackoffMs = 100;

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Requests a second on one connection.
struct ConnState {
    std::int64_t window_ms = 0;
    int count = 0;
};

struct Impl0;

// One event stream, read on its connection's thread.
struct Stream {
    Impl0* server = nullptr;
    std::string pending;
    std::size_t off = 0;
    std::uint64_t sent_gen = 0;
    std::int64_t last_event_ms = -1000000;
    std::int64_t last_write_ms = 0;
};

// One request, from its request line to its end.
struct Request {
    std::string target;
    bool started = false;    // the first call, on the head alone, has come
    bool answered = false;
    std::size_t body = 0;    // bytes of body read and dropped
};

struct Impl0 {
    WebServerConfig cfg;
    host::RemoteStop* remote_stop = nullptr;
    JournalCsv journal;
    MetricsText metrics;

    MHD_Daemon* daemon = nullptr;
    int listen_fd = -1, wake_fd = -1;
    int bound_port = 0;
    std::thread feeder;
    std::atomic<bool> stopping{false};
    std::atomic<bool> wake_pending{false};

    // The hand-over from publish(): latest wins, and neither side ever waits for the other (a
    // lock here would let a low-priority thread, preempted while holding it, hold up the
    // controller).
    std::atomic<host::SnapshotPtr*> handover{nullptr};

    // Between the connections' threads and the feeder: the latest snapshot, its event, the
    // count of streams. Nobody calls into the library while holding it.
    std::mutex mu;
    std::condition_variable news;  // a new event, or the stop
    host::SnapshotPtr latest;
    std::string event_text;  // "event: state\ndata: ...\n\n" of `latest`
    std::uint64_t event_gen = 0;
    std::size_t stream_count = 0;

    // /journal.csv: one read at a time, a few waiting.
    std::mutex journal_mu;
    std::condition_variable journal_cv;
    bool journal_busy = false;
    std::size_t journal_waiting = 0;

    std::atomic<std::uint64_t> accepted{0}, requests{0}, events_sent{0};
    std::atomic<std::size_t> open{0};

    // The connections handed to the library, by descriptor, with their client address: the
    // limits are kept here, before the hand-over. (Left to the library, a connection it refuses
    // in its own thread can leave that thread waiting on its own mutex: 0.9.75 deadlocked so
    // under the bench's attacks.)
    std::mutex conn_mu;
    std::unordered_map<int, std::string> conn_address;
    std::unordered_map<std::string, std::size_t> per_address;

    ~Impl0() {
        stop();
        if (wake_fd >= 0) ::close(wake_fd);
        delete handover.exchange(nullptr);
    }

    // The wake descriptor stays open until the end: publish() may still write to it.
    void close_fds() {
        if (listen_fd >= 0) ::close(listen_fd);
        listen_fd = -1;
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
        if (a.ipv6) {
            // [::] takes IPv4 clients too; a single IPv6 address only its own.
            int v6only = a.host == "::" ? 0 : 1;
            ::setsockopt(listen_fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        }
        if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listen_fd, 128) != 0) {
            error = "веб-страница: не удалось занять адрес " + where + ": " + std::strerror(errno);
            return false;
        }
        sockaddr_storage got{};
        socklen_t got_len = sizeof got;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&got), &got_len);
        bound_port = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
        wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd < 0) {
            error = std::string("веб-страница: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Runs on a thread of the server's priority with every signal blocked: the library's thread
    // and the helpers inherit both.
    bool launch() {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowPriority);
        const ServerLimits& lim = cfg.limits;
        // A thread per connection: an event stream waits for its next event in its own thread
        // (suspending it from its reader deadlocks 0.9.75's thread on its own mutex), and a day
        // of the journal is read in the asking connection's thread while every other goes on.
        // The feeder accepts and hands connections over: the library's own accept spins a core
        // while the process is out of descriptors (every failing accept4 wakes its loop again).
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_NO_LISTEN_SOCKET;
        if (cfg.listen.ipv6) flags |= MHD_USE_IPv6;
        daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &Impl0::on_request, this,
            // Never reached: the feeder keeps the limits (below); a margin for connections the
            // library has not yet told closed.
            MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(lim.max_connections + 64),
            MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(lim.timeout_s),
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, lim.memory_per_connection,
            MHD_OPTION_THREAD_STACK_SIZE, kThreadStack,
            // HTTP/1.1 without Host, blanks in the target: refused.
            MHD_OPTION_STRICT_FOR_CLIENT, 1,
            MHD_OPTION_URI_LOG_CALLBACK, &Impl0::on_uri, this,
            MHD_OPTION_NOTIFY_COMPLETED, &Impl0::on_completed, this,
            MHD_OPTION_NOTIFY_CONNECTION, &Impl0::on_connection, this,
            MHD_OPTION_END);
        if (!daemon) return false;
        feeder = std::thread([this] { name_this_thread("tarnovit-feed"); feed(); });
        return true;
    }

    void stop() {
        if (!daemon) {
            close_fds();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            stopping.store(true);
            news.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(journal_mu);
            journal_cv.notify_all();
        }
        wake();
        if (feeder.joinable()) feeder.join();
        MHD_stop_daemon(daemon);
        daemon = nullptr;
        close_fds();
    }

    void wake() {
        if (wake_fd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_fd, &one, sizeof one);
    }

    // --- The feeder: snapshots into events, streams woken when they are due. ---

    void feed() {
        std::int64_t accept_after = 0;
        while (!stopping.load()) {
            // At the connection limit, or out of descriptors, new clients wait in the listen queue.
            const bool may_accept =
                now_ms() >= accept_after && open.load() < cfg.limits.max_connections;
            pollfd p[2] = {{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
            if (::poll(p, may_accept ? 2 : 1, kFeederTickMs) > 0) {
                if (p[0].revents & POLLIN) {
                    std::uint64_t v;
                    [[maybe_unused]] ssize_t r = ::read(wake_fd, &v, sizeof v);
                    wake_pending.store(false);
                    take_snapshot();
                }
                if (may_accept && (p[1].revents & POLLIN) && !accept_some()) accept_after = now_ms() + kAcceptBackoffMs;
            }
        }
    }

    // Hands queued connections to the library; false when the process is out of descriptors
    // or memory (the next try waits kAcceptBackoffMs).
    bool accept_some() {
        for (int n = 0; n < 64; ++n) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            const std::string who = address_key(reinterpret_cast<const sockaddr*>(&addr));
            {
                std::lock_guard<std::mutex> lock(conn_mu);
                // A descriptor the library closed without telling (a connection it refused).
                if (auto old = conn_address.find(fd); old != conn_address.end()) forget(old);
                if (conn_address.size() >= cfg.limits.max_connections || per_address[who] >= cfg.limits.max_per_address) {
                    ::close(fd);
                    continue;
                }
                conn_address.emplace(fd, who);
                ++per_address[who];
                open.store(conn_address.size());
            }
            ++accepted;
            MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr*>(&addr), len);
            if (conn_address_size() >= cfg.limits.max_connections) return true;
        }
        return true;
    }

    std::size_t conn_address_size() {
        std::lock_guard<std::mutex> lock(conn_mu);
        return conn_address.size();
    }

    // conn_mu held.
    void forget(std::unordered_map<int, std::string>::iterator it) {
        if (auto c = per_address.find(it->second); c != per_address.end() && --c->second == 0) per_address.erase(c);
        conn_address.erase(it);
        open.store(conn_address.size());
    }

    void closed(int fd) {
        std::lock_guard<std::mutex> lock(conn_mu);
        if (auto it = conn_address.find(fd); it != conn_address.end()) forget(it);
    }

    // The client's address as bytes; an IPv4-mapped IPv6 address as its IPv4 address.
    static std::string address_key(const sockaddr* a) {
        if (a->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
            return std::string(reinterpret_cast<const char*>(&v4->sin_addr), 4);
        }
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return std::string(reinterpret_cast<const char*>(&v6->sin6_addr) + 12, 4);
        return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
    }

    void take_snapshot() {
        host::SnapshotPtr* fresh = handover.exchange(nullptr);
        if (!fresh) return;
        host::SnapshotPtr snap = std::move(*fresh);
        delete fresh;
        if (!snap) return;
        std::string text = "event: state\ndata: " + state_json(*snap) + "\n\n";
        std::lock_guard<std::mutex> lock(mu);
        latest = std::move(snap);
        event_text.swap(text);
        ++event_gen;
        news.notify_all();
    }

    // On the stream's own thread: waits for what is due, then gives it.
    static ssize_t read_stream(void* cls, std::uint64_t, char* buf, std::size_t max) {
        auto& s = *static_cast<Stream*>(cls);
        Impl0& srv = *s.server;
        if (s.off >= s.pending.size()) {
            s.pending.clear();
            s.off = 0;
            const int eps = srv.cfg.limits.events_per_second > 0 ? srv.cfg.limits.events_per_second : 1;
            std::unique_lock<std::mutex> lock(srv.mu);
            // Latest wins: a stream gets at most events_per_second events, and is asked for more
            // only once the socket took the previous ones; what it missed meanwhile it never sees.
            for (;;) {
                if (srv.stopping.load()) return MHD_CONTENT_READER_END_OF_STREAM;
                const std::int64_t now = now_ms();
                const std::int64_t next_event = s.last_event_ms + 1000 / eps;
                if (srv.event_gen != s.sent_gen && now >= next_event) {
                    s.pending = srv.event_text;
                    s.sent_gen = srv.event_gen;
                    s.last_event_ms = now;
                    ++srv.events_sent;
                    break;
                }
                const std::int64_t ping = s.last_write_ms + srv.cfg.limits.stream_ping_ms;
                if (now >= ping) {
                    s.pending = ": ping\n\n";
                    break;
                }
                const std::int64_t until = srv.event_gen != s.sent_gen ? std::min(next_event, ping) : ping;
                srv.news.wait_for(lock, std::chrono::milliseconds(until - now));
            }
        }
        const std::size_t n = std::min(max, s.pending.size() - s.off);
        std::memcpy(buf, s.pending.data() + s.off, n);
        s.off += n;
        s.last_write_ms = now_ms();
        return static_cast<ssize_t>(n);
    }

    static void free_stream(void* cls) {
        auto* s = static_cast<Stream*>(cls);
        {
            std::lock_guard<std::mutex> lock(s->server->mu);
            --s->server->stream_count;
        }
        delete s;
    }

    // --- The library's callbacks, all on its thread. ---

    static void on_connection(void* cls, MHD_Connection* conn, void** socket_context,
                              MHD_ConnectionNotificationCode code) {
        auto& srv = *static_cast<Impl0*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            // A small send queue: a client that does not read holds at most this much of the
            // kernel's memory (its buffer grows to megabytes otherwise).
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD)) {
                const int size = srv.cfg.limits.send_buffer;
                if (size > 0) ::setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
                // Requests are small; pipelined ones the server has not come to wait in this.
                const int receive = kReceiveBuffer;
                ::setsockopt(info->connect_fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
            }
            *socket_context = new ConnState{now_ms(), 0};
        } else {
            delete static_cast<ConnState*>(*socket_context);
            *socket_context = nullptr;
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD))
                srv.closed(info->connect_fd);
        }
    }

    static void* on_uri(void*, const char* uri, MHD_Connection*) {
        auto* r = new Request;
        r->target = uri ? uri : "";
        return r;
    }

    static void on_completed(void*, MHD_Connection*, void** req_cls, MHD_RequestTerminationCode) {
        delete static_cast<Request*>(*req_cls);
        *req_cls = nullptr;
    }

    static MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto& req = *static_cast<HttpRequest*>(cls);
        std::string name = key ? key : "";
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        req.headers.emplace_back(std::move(name), value ? value : "");
        return MHD_YES;
    }

    static MHD_Result queue(MHD_Connection* conn, Response r) {
        // For HEAD the library sends the headers alone, with the GET's length.
        auto* body = new std::string(std::move(r.body));
        MHD_Response* resp = MHD_create_response_from_buffer_with_free_callback_cls(
            body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
        if (!resp) {
            delete body;
            return MHD_NO;
        }
        if (!r.content_type.empty()) MHD_add_response_header(resp, "Content-Type", r.content_type.c_str());
        for (const auto& [k, v] : r.headers) MHD_add_response_header(resp, k.c_str(), v.c_str());
        if (r.close) MHD_add_response_header(resp, "Connection", "close");
        const MHD_Result ok = MHD_queue_response(conn, static_cast<unsigned>(r.status), resp);
        MHD_destroy_response(resp);
        return ok;
    }

    static Response plain(int status, const char* text) {
        Response r;
        r.status = status;
        r.content_type = "text/plain; charset=utf-8";
        r.body = std::string(text) + "\n";
        r.close = true;
        return r;
    }

    static MHD_Result on_request(void* cls, MHD_Connection* conn, const char*, const char* method, const char*,
                                 const char*, std::size_t* upload_size, void** req_cls) {
        auto& srv = *static_cast<Impl0*>(cls);
        auto* r = static_cast<Request*>(*req_cls);
        if (!r) return MHD_NO;
        if (r->answered) {
            // The rest of a body after an early refusal.
            *upload_size = 0;
            return MHD_YES;
        }
        if (!r->started) {
            // The answer comes once the request is read whole: an answer queued before ends
            // the connection after it, and kept-alive connections are what browsers use.
            r->started = true;
            if (const char* cl = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, "Content-Length")) {
                std::size_t n = 0;
                const std::string_view v(cl);
                const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
                if (ec == std::errc::result_out_of_range || (ec == std::errc() && n > srv.cfg.limits.request.max_body)) {
                    r->answered = true;
                    return queue(conn, plain(413, "Слишком большое тело запроса"));
                }
            }
            return MHD_YES;
        }
        if (*upload_size > 0) {
            // Nothing we serve reads a body; its length is bounded above.
            r->body += *upload_size;
            *upload_size = 0;
            return MHD_YES;
        }
        r->answered = true;
        ++srv.requests;
        return srv.answer(conn, method, *r);
    }

    MHD_Result answer(MHD_Connection* conn, const char* method, Request& r) {
        const ServerLimits& lim = cfg.limits;
        if (auto* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
            if (auto* cs = static_cast<ConnState*>(info->socket_context)) {
                const std::int64_t now = now_ms();
                if (now - cs->window_ms >= 1000) {
                    cs->window_ms = now;
                    cs->count = 0;
                }
                if (++cs->count > lim.requests_per_second) return queue(conn, plain(429, "Слишком много запросов"));
            }
        }
        HttpRequest req;
        req.method = method ? method : "";
        if (!req.set_target(r.target)) return queue(conn, plain(400, "Неверный запрос"));
        MHD_get_connection_values(conn, MHD_HEADER_KIND, &Impl0::collect_header, &req);
        std::size_t head = req.target.size() + req.method.size() + 12;
        for (const auto& [k, v] : req.headers) head += k.size() + v.size() + 4;
        if (req.headers.size() > lim.request.max_headers || head > lim.request.max_head)
            return queue(conn, plain(431, "Слишком большой заголовок запроса"));
        if (req.has_header("transfer-encoding")) return queue(conn, plain(501, "Тело запроса частями не принимается"));
        std::size_t lengths = 0;
        for (const auto& [k, v] : req.headers) {
            if (k != "content-length") continue;
            std::size_t n = 0;
            const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (++lengths > 1 || ec == std::errc::invalid_argument || (ec == std::errc() && ptr != v.data() + v.size()))
                return queue(conn, plain(400, "Неверный запрос"));
            if (ec == std::errc::result_out_of_range || n > lim.request.max_body)
                return queue(conn, plain(413, "Слишком большое тело запроса"));
        }

        host::SnapshotPtr snap;
        {
            std::lock_guard<std::mutex> lock(mu);
            snap = latest;
        }
        RouteContext ctx;
        ctx.access = &cfg.access;
        ctx.snapshot = snap;
        ctx.stop = remote_stop;
        if (req.path == "/journal.csv") {
            // One read of the journal at a time (a day of it is megabytes), a few waiting.
            std::unique_lock<std::mutex> lock(journal_mu);
            if (journal_busy && journal_waiting >= cfg.limits.journal_queue) {
                Response busy = plain(503, "Журнал сейчас читают для других: повторите позже");
                busy.headers.emplace_back("Retry-After", "2");
                return queue(conn, std::move(busy));
            }
            ++journal_waiting;
            journal_cv.wait(lock, [&] { return !journal_busy || stopping.load(); });
            --journal_waiting;
            if (stopping.load()) return MHD_NO;
            journal_busy = true;
            lock.unlock();
            ctx.journal = journal ? &journal : nullptr;
            Response resp = route(req, ctx);
            lock.lock();
            journal_busy = false;
            journal_cv.notify_one();
            lock.unlock();
            return queue(conn, std::move(resp));
        }
        const std::function<std::string()> metrics_text = [&] { return metrics(snap); };
        if (metrics) ctx.metrics = &metrics_text;
        Response resp = route(req, ctx);
        if (resp.event_stream && !resp.head_only) return open_stream(conn, std::move(resp));
        return queue(conn, std::move(resp));
    }

    MHD_Result open_stream(MHD_Connection* conn, Response resp) {
        auto* s = new Stream;
        s->server = this;
        s->last_write_ms = now_ms();
        // The browser reconnects after this long when the stream breaks.
        s->pending = "retry: 3000\n\n";
        {
            std::lock_guard<std::mutex> lock(mu);
            if (stream_count >= cfg.limits.max_streams) {
                delete s;
                return queue(conn, plain(503, "Слишком много открытых страниц"));
            }
            ++stream_count;
        }
        MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &Impl0::read_stream, s,
                                                            &Impl0::free_stream);
        if (!r) {
            free_stream(s);
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", resp.content_type.c_str());
        for (const auto& [k, v] : resp.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
        const MHD_Result ok = MHD_queue_response(conn, 200, r);
        MHD_destroy_response(r);
        return ok;
    }
};

} // namespace

struct WebServer::Impl : Impl0 {};

WebServer::WebServer(WebServerConfig config, host::RemoteStop* stop, JournalCsv journal, MetricsText metrics)
    : impl_(std::make_unique<Impl>()) {
    impl_->cfg = std::move(config);
    impl_->remote_stop = stop;
    impl_->journal = std::move(journal);
    impl_->metrics = std::move(metrics);
}

WebServer::~WebServer() { stop(); }

bool WebServer::start(std::string& error) {
    if (impl_->daemon) return true;
    if (!impl_->open_socket(error)) {
        impl_->close_fds();
        return false;
    }
    // Signals go to the program's own threads, never to the server's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bool ok = false;
    std::thread([&] { name_this_thread("tarnovit-web"); ok = impl_->launch(); }).join();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!ok) {
        error = "веб-страница: не удалось запустить сервер на порту " + std::to_string(impl_->bound_port);
        impl_->close_fds();
        return false;
    }
    // A snapshot published before the start is taken now.
    impl_->wake_pending.store(true);
    impl_->wake();
    return true;
}

void WebServer::stop() { impl_->stop(); }

int WebServer::port() const { return impl_->bound_port; }

ServerStats WebServer::stats() const {
    ServerStats s;
    s.accepted = impl_->accepted.load();
    s.requests = impl_->requests.load();
    s.events_sent = impl_->events_sent.load();
    s.open = impl_->open.load();
    std::lock_guard<std::mutex> lock(impl_->mu);
    s.streams = impl_->stream_count;
    return s;
}

void WebServer::publish(const host::SnapshotPtr& snapshot) {
    // A snapshot the server never took is dropped here: the newer one replaces it.
    delete impl_->handover.exchange(new host::SnapshotPtr(snapshot));
    if (!impl_->wake_pending.exchange(true)) impl_->wake();
}

} // namespace tarnovit::web
