// The page's server under load, measured where the column feels it: a real tarnovit process
// (offscreen, virtual port, the page on loopback) runs a two-second tick with a 1000 ms working
// pulse on pin 2. First SECONDS without clients, then SECONDS with 200 clients holding event
// streams (read as fast as they come) and one client sending garbage at full speed on
// connection after connection. The virtual port's CLOCK_MONOTONIC timestamps give the tick
// period (rise to rise) and the pulse length (rise to fall) in each phase; a third phase without
// clients again shows the machine's own noise.
//
// Then, in this process, what the controller's thread itself spends: the time of one publish()
// to the server, idle and under the same load.
//
//   bench_web TARNOVIT TARNOVIT_SETTINGS [SECONDS]   (default 30)
#include "bench/BenchProgram.h"
#include "bench/BenchUtil.h"
#include "port/drivers/VirtualPortFile.h"
#include "web/WebServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStreams = 200;
// The working pulse lasts pulse_time (1000 ms, a field the settings file has no line for).
constexpr double kPeriodMs = 2000, kPulseMs = 1000;

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}


struct Stats {
    std::vector<double> period_err, pulse_err;
};

// Edges of pin 0 between two instants.
Stats edges(const std::vector<tarnovit::port::PortRecord>& recs, std::int64_t from_us, std::int64_t to_us) {
    Stats s;
    int level = -1;
    std::int64_t last_rise = -1;
    for (const auto& r : recs) {
        const int now = r.byte & 1;
        if (level >= 0 && now != level && r.us >= from_us && r.us < to_us) {
            if (now == 1) {
                if (last_rise >= 0) s.period_err.push_back(std::fabs((r.us - last_rise) / 1000.0 - kPeriodMs));
                last_rise = r.us;
            } else if (last_rise >= 0) {
                s.pulse_err.push_back(std::fabs((r.us - last_rise) / 1000.0 - kPulseMs));
            }
        }
        level = now;
    }
    return s;
}

void print_row(const char* what, const char* phase, const std::vector<double>& v) {
    std::printf("| %-13s | %-32s | %5zu | %6.3f | %6.3f | %6.3f |\n", what, phase, v.size(), bench::median(v),
                bench::percentile(v, 99), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

// 200 clients holding event streams, read in one epoll loop as the events come, and one client
// sending random bytes at full speed, connection after connection.
struct Load {
    explicit Load(int port) : port(port) {
        ep = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < kStreams; ++i) {
            const int fd = connect_to(port);
            if (fd < 0) continue;
            const std::string req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) continue;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
            streams.push_back(fd);
        }
        readers = std::thread([this] { read_streams(); });
        garbage = std::thread([this] { send_garbage(); });
    }
    ~Load() { stop(); }

    void stop() {
        if (done.exchange(true)) return;
        garbage.join();
        readers.join();
        for (int fd : streams) ::close(fd);
        ::close(ep);
    }

    void read_streams() {
        epoll_event evs[64];
        char buf[65536];
        while (!done) {
            const int n = epoll_wait(ep, evs, 64, 100);
            for (int i = 0; i < n; ++i) {
                const ssize_t r = ::recv(evs[i].data.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r <= 0) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, evs[i].data.fd, nullptr);
                    continue;
                }
                for (ssize_t k = 0; k + 6 < r; ++k)
                    if (std::memcmp(buf + k, "event:", 6) == 0) ++events;
            }
        }
    }

    void send_garbage() {
        std::mt19937 rng(42);
        std::vector<char> junk(16384);
        while (!done) {
            const int fd = connect_to(port);
            if (fd < 0) continue;
            ++garbage_conns;
            while (!done) {
                for (char& c : junk) c = static_cast<char>(rng());
                const ssize_t w = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
                if (w <= 0) break;
                garbage_bytes += w;
            }
            ::close(fd);
        }
    }

    void report(int seconds) const {
        std::printf("streams opened %zu, state events received %ld (%.1f per stream per second)\n", streams.size(),
                    events.load(), events.load() / std::max<double>(1, static_cast<double>(streams.size()) * seconds));
        std::printf("garbage: %ld connections, %.1f MB sent\n", garbage_conns.load(), garbage_bytes.load() / 1e6);
    }

    int port;
    int ep = -1;
    std::vector<int> streams;
    std::atomic<bool> done{false};
    std::atomic<long> events{0}, garbage_bytes{0}, garbage_conns{0};
    std::thread readers, garbage;
};

// The controller's side of the page: one publish() a millisecond into a server in this process,
// idle and under the load; the time of each call.
void publish_cost(int seconds) {
    using namespace tarnovit;
    web::WebServerConfig cfg;
    std::string error;
    web::parse_listen_address("127.0.0.1:0", cfg.listen, error);
    web::WebServer server(cfg, nullptr);
    if (!server.start(error)) {
        std::printf("publish cost: %s\n", error.c_str());
        return;
    }
    auto base = std::make_shared<host::Snapshot>();
    base->state.News = "Дефлегматор в норме\r\nНасадка в норме\r\nКлапан открыт";
    std::uint64_t seq = 0;
    auto measure = [&] {
        std::vector<double> us;
        const double end = bench::now_us() + seconds * 1e6 / 3;
        while (bench::now_us() < end) {
            auto snap = std::make_shared<host::Snapshot>(*base);
            snap->seq = ++seq;
            const double t0 = bench::now_us();
            server.publish(snap);
            us.push_back(bench::now_us() - t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return us;
    };
    std::vector<double> idle = measure();
    std::vector<double> loaded;
    {
        Load load(server.port());
        loaded = measure();
        load.stop();
        std::printf("\npublish() on the controller's side, microseconds (%zu and %zu calls):\n", idle.size(), loaded.size());
        std::printf("| phase                        |  p50  |  p99  |  max   |\n|------------------------------|-------|-------|--------|\n");
        for (auto [name, v] : {std::pair{"no clients", &idle}, std::pair{"200 streams + garbage sender", &loaded}})
            std::printf("| %-28s | %5.2f | %5.2f | %6.1f |\n", name, bench::median(*v), bench::percentile(*v, 99),
                        *std::max_element(v->begin(), v->end()));
        load.report(seconds / 3);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_web TARNOVIT TARNOVIT_SETTINGS [SECONDS]\n");
        return 2;
    }
    const std::string tarnovit = argv[1], settings_tool = argv[2];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    std::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tarnovit-bench-web-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "keeper.log").string();
    // Working pulse on pin 2 (pin(0)), 1000 ms of every two-second tick; the valve on pins 3 and 4;
    // no watchdog, nothing above a threshold.
    std::vector<std::string> set = {settings_tool, (dir / "zuduzad.log").string(), "LogPath(1)=" + log,
                                    "Interval=2", "Inter=2", "Ch_pulse=1", "Ch_log=0",
                                    "puls(1)=True", "ps(2)=True", "pf(3)=True", "ss(4)=True"};
    if (!bench::run(set)) {
        std::fprintf(stderr, "bench_web: tarnovit-settings failed\n");
        return 1;
    }
    std::atomic<bool> done{false};
    std::thread logger([&] {
        int n = 0;
        while (!done) {
            std::ofstream(log, std::ios::app) << "12:00:" << (n % 60 < 10 ? "0" : "") << n % 60
                                              << "      70.0      70.0      60.0      25.0      20.0\r\n";
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });

    const int port = 18000 + getpid() % 2000;
    const pid_t ctl = fork();
    if (ctl == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string p = "virtual:" + (dir / "port").string(), http = "127.0.0.1:" + std::to_string(port);
        freopen((dir / "tarnovit.out").c_str(), "w", stderr);
        execl(tarnovit.c_str(), tarnovit.c_str(), "--workdir", dir.c_str(), "--port1", p.c_str(), "--port2", "none",
              "--start", "--http", http.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // window, first ticks

    const std::int64_t idle_from = bench::mono_us();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::int64_t idle_to = bench::mono_us();

    Load clients(port);
    const std::int64_t load_from = bench::mono_us();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::int64_t load_to = bench::mono_us();
    // Still serving after it all?
    long served_after = 0;
    {
        const int fd = connect_to(port);
        const std::string req = "GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        char buf[256] = {};
        if (fd >= 0 && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) > 0 && ::recv(fd, buf, sizeof buf - 1, MSG_WAITALL) > 0)
            served_after = std::strncmp(buf, "HTTP/1.1 200", 12) == 0 ? 1 : 0;
        if (fd >= 0) ::close(fd);
    }
    clients.stop();
    // The machine's own noise: no clients again.
    const std::int64_t after_from = bench::mono_us();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::int64_t after_to = bench::mono_us();
    done = true;
    logger.join();
    kill(ctl, SIGTERM);
    int status = 0;
    waitpid(ctl, &status, 0);

    const auto recs = tarnovit::port::read_records((dir / "port").string());
    const Stats idle = edges(recs, idle_from, idle_to), load = edges(recs, load_from, load_to),
                after = edges(recs, after_from, after_to);
    std::printf("tarnovit, 2 s tick, 1000 ms working pulse; |error| against nominal, ms; %d s each\n\n", seconds);
    std::printf("| edge          | phase                            | count |  p50   |  p99   |  max   |\n");
    std::printf("|---------------|----------------------------------|-------|--------|--------|--------|\n");
    print_row("tick period", "no clients", idle.period_err);
    print_row("tick period", "200 streams + garbage sender", load.period_err);
    print_row("tick period", "no clients again", after.period_err);
    print_row("working pulse", "no clients", idle.pulse_err);
    print_row("working pulse", "200 streams + garbage sender", load.pulse_err);
    print_row("working pulse", "no clients again", after.pulse_err);
    // Against the worse of the two phases without clients: what the machine does anyway.
    auto p99 = [](const std::vector<double>& v) { return std::max(bench::percentile(v, 99), 0.001); };
    std::printf("\nloaded p99 / worse idle p99: tick period %.2fx, working pulse %.2fx\n",
                p99(load.period_err) / std::max(p99(idle.period_err), p99(after.period_err)),
                p99(load.pulse_err) / std::max(p99(idle.pulse_err), p99(after.pulse_err)));
    clients.report(seconds);
    std::printf("/state.json after the load: %s; tarnovit exit status %d\n", served_after ? "200" : "no answer",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    publish_cost(seconds);
    std::filesystem::remove_all(dir);
    return 0;
}
