// The page's server under load, measured where the column feels it: a real tarnovit process
// (offscreen, virtual port, the page on loopback) runs a two-second tick with a 1000 ms working
// pulse on pin 2. First SECONDS without clients, then SECONDS with 200 clients holding event
// streams (read as fast as they come) and one client sending garbage at full speed on
// connection after connection. The virtual port's CLOCK_MONOTONIC timestamps give the tick
// period (rise to rise) and the pulse length (rise to fall) in each phase; a third phase without
// clients again shows the machine's own noise.
//
// A fourth phase mounts the attacks a LAN host can: 300 idle connections from one address
// (127.0.0.2), 200 slow readers pipelining requests they never read (127.0.1.x), clients that
// half-close after their request, all at once, and then the process out of descriptors (its
// limit lowered with prlimit below what the attackers hold). A fifth asks /journal.csv of a
// whole day (a day of two-second ticks written beforehand) over and over while /state.json is
// timed, against /state.json on the idle server.
//
// Then, in this process, what the controller's thread itself spends: the time of one publish()
// to the server, idle and under the same load.
//
//   bench_web TARNOVIT TARNOVIT_SETTINGS [SECONDS]   (default 30)
#include "bench/BenchProgram.h"
#include "bench/BenchUtil.h"
#include "journal/Record.h"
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
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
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

std::int64_t mono_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int connect_to(int port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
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
        // Each from an address of its own, as 200 phones on a LAN (one address gets 32).
        for (int i = 0; i < kStreams; ++i) {
            const std::string from = "127.0.2." + std::to_string(i + 1);
            const int fd = connect_to(port, from.c_str());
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
            const int fd = connect_to(port, "127.0.3.1");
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

// One request on a connection of its own; the time to the whole answer in ms, or -1.
double timed_get(int port, const std::string& target, std::size_t* bytes = nullptr) {
    const double t0 = bench::now_us();
    const int fd = connect_to(port);
    if (fd < 0) return -1;
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t got = 0;
    char buf[65536];
    bool ok = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) > 0;
    for (ssize_t r; ok && (r = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        if (got == 0 && std::strncmp(buf, "HTTP/1.1 200", 12) != 0) ok = false;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (bytes) *bytes = got;
    return ok && got > 0 ? (bench::now_us() - t0) / 1000 : -1;
}

// The attacks: idle sockets from one address, slow pipelining readers, half-closing clients.
struct Attack {
    explicit Attack(int port) : port(port) {
        for (int i = 0; i < 300; ++i)
            if (const int fd = connect_to(port, "127.0.0.2"); fd >= 0) idle.push_back(fd);
        std::string burst;
        for (int i = 0; i < 200; ++i) burst += "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (int i = 0; i < 200; ++i) {
            const std::string from = "127.0.1." + std::to_string(i + 1);
            const int fd = connect_to(port, from.c_str());
            if (fd < 0) continue;
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            [[maybe_unused]] ssize_t w = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
            slow.push_back(fd);
        }
        half = std::thread([this] {
            while (!done) {
                const int fd = connect_to(this->port, "127.0.0.3");
                if (fd < 0) continue;
                const std::string req = "GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                timeval tv{2, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) > 0) {
                    ::shutdown(fd, SHUT_WR);
                    char buf[4096];
                    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                    ++(r > 12 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0 ? half_answered : half_lost);
                }
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Attack() { stop(); }
    void stop() {
        if (done.exchange(true)) return;
        half.join();
        for (int fd : idle) ::close(fd);
        for (int fd : slow) ::close(fd);
    }
    void report() const {
        std::printf("attack: %zu idle sockets from 127.0.0.2, %zu slow pipelining readers, half-closed clients "
                    "answered %ld, unanswered %ld\n",
                    idle.size(), slow.size(), half_answered.load(), half_lost.load());
    }
    int port;
    std::vector<int> idle, slow;
    std::atomic<bool> done{false};
    std::atomic<long> half_answered{0}, half_lost{0};
    std::thread half;
};

// CPU seconds a process has used (user and system).
double cpu_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ut = 0, st = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) ut = std::stod(field);
        if (i == 15) {
            st = std::stod(field);
            break;
        }
    }
    return (ut + st) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Bytes in the kernel's queues of the server's side of its connections (`ss -tm`).
std::size_t socket_bytes(int port) {
    std::size_t total = 0;
    const std::string cmd = "ss -tmnH '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            const std::string l(line);
            const std::size_t sk = l.find("skmem:(");
            if (sk == std::string::npos) continue;
            for (const char* key : {"(r", ",w"})
                if (const std::size_t at = l.find(key, sk); at != std::string::npos) total += std::stoull(l.substr(at + 2));
        }
        ::pclose(p);
    }
    return total;
}

int open_fds(pid_t pid) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
    return n;
}

// A whole day of two-second ticks in the journal's daily files, from 36 h to 12 h ago; today's
// file, which the running program writes, is left alone. Returns the first record's time.
std::int64_t write_journal_day(const std::filesystem::path& dir) {
    using namespace tarnovit::journal;
    std::filesystem::create_directories(dir);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::int64_t now_ms = static_cast<std::int64_t>(ts.tv_sec) * 1000;
    const std::int64_t from = now_ms - 36 * 3600000LL;
    Record today;
    today.wall_ms = now_ms;
    const std::string skip = local_date(today);
    std::string date, text;
    auto flush = [&] {
        if (!date.empty() && date != skip) std::ofstream(dir / (date + ".csv"), std::ios::binary) << header_line() << text;
        text.clear();
    };
    for (std::int64_t t = from; t < from + 86400000LL; t += 2000) {
        Record r;
        r.wall_ms = t;
        r.mono_ms = t - from;
        r.readings = {"78.41", "78.62", "92.10", "25.30", "20.00"};
        r.thresholds = {"78.40", "78.60", "98.00", "40.00", "30.00"};
        r.port = 5;
        r.valve = "open";
        r.system = "run";
        r.news = "Дефлегматор в норме; Насадка в норме; Клапан открыт";
        const std::string d = local_date(r);
        if (d != date) {
            flush();
            date = d;
        }
        text += format_line(r);
    }
    flush();
    return from;
}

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
    // After the start: the window's chart would load it at its start.
    const std::string journal_day = "/journal.csv?from=" + std::to_string(write_journal_day(dir / "journal"));

    const std::int64_t idle_from = mono_us();
    std::vector<double> state_idle;
    for (const double end = bench::now_us() + seconds * 1e6; bench::now_us() < end;) {
        state_idle.push_back(timed_get(port, "/state.json"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::int64_t idle_to = mono_us();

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

    // The attacks, then the same with the process out of descriptors.
    double attack_cpu = 0, emfile_cpu = 0;
    long attack_rss_kb = 0, idle_rss_kb = rss_kb(ctl);
    std::size_t attack_sockets = 0;
    int fds_before = 0;
    std::vector<double> state_attacked, state_emfile;
    std::int64_t attack_from = 0, attack_to = 0, emfile_from = 0, emfile_to = 0;
    {
        Attack attack(port);
        attack_from = mono_us();
        double cpu0 = cpu_of(ctl);
        for (const double end = bench::now_us() + seconds * 1e6; bench::now_us() < end;) {
            state_attacked.push_back(timed_get(port, "/state.json"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        attack_to = mono_us();
        attack_cpu = cpu_of(ctl) - cpu0;
        attack_rss_kb = rss_kb(ctl);
        attack_sockets = socket_bytes(port);
        fds_before = open_fds(ctl);
        rlimit old{}, low{};
        prlimit(ctl, RLIMIT_NOFILE, nullptr, &old);
        low = old;
        low.rlim_cur = static_cast<rlim_t>(fds_before + 2);
        prlimit(ctl, RLIMIT_NOFILE, &low, nullptr);
        // Connections queue up that the server cannot take.
        std::vector<int> queued;
        for (int i = 0; i < 20; ++i)
            if (const int fd = connect_to(port, "127.0.0.4"); fd >= 0) queued.push_back(fd);
        emfile_from = mono_us();
        cpu0 = cpu_of(ctl);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        emfile_cpu = cpu_of(ctl) - cpu0;
        emfile_to = mono_us();
        prlimit(ctl, RLIMIT_NOFILE, &old, nullptr);
        for (int fd : queued) ::close(fd);
        attack.stop();
        attack.report();
    }

    // A day of the journal asked again and again; /state.json timed meanwhile.
    std::vector<double> state_journal, journal_ms;
    std::size_t journal_bytes = 0;
    {
        std::atomic<bool> stop_journal{false};
        std::thread asker([&] {
            while (!stop_journal) journal_ms.push_back(timed_get(port, journal_day, &journal_bytes));
        });
        for (const double end = bench::now_us() + seconds * 1e6; bench::now_us() < end;) {
            state_journal.push_back(timed_get(port, "/state.json"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop_journal = true;
        asker.join();
    }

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
                after = edges(recs, after_from, after_to), attacked = edges(recs, attack_from, attack_to),
                emfile = edges(recs, emfile_from, emfile_to);
    std::printf("tarnovit, 2 s tick, 1000 ms working pulse; |error| against nominal, ms; %d s each\n\n", seconds);
    std::printf("| edge          | phase                            | count |  p50   |  p99   |  max   |\n");
    std::printf("|---------------|----------------------------------|-------|--------|--------|--------|\n");
    print_row("tick period", "no clients", idle.period_err);
    print_row("tick period", "200 streams + garbage sender", load.period_err);
    print_row("tick period", "attacks of one LAN host", attacked.period_err);
    print_row("tick period", "attacks, out of descriptors", emfile.period_err);
    print_row("tick period", "no clients again", after.period_err);
    print_row("working pulse", "no clients", idle.pulse_err);
    print_row("working pulse", "200 streams + garbage sender", load.pulse_err);
    print_row("working pulse", "attacks of one LAN host", attacked.pulse_err);
    print_row("working pulse", "attacks, out of descriptors", emfile.pulse_err);
    print_row("working pulse", "no clients again", after.pulse_err);
    // Against the worse of the two phases without clients: what the machine does anyway.
    auto p99 = [](const std::vector<double>& v) { return std::max(bench::percentile(v, 99), 0.001); };
    std::printf("\nloaded p99 / worse idle p99: tick period %.2fx, working pulse %.2fx\n",
                p99(load.period_err) / std::max(p99(idle.period_err), p99(after.period_err)),
                p99(load.pulse_err) / std::max(p99(idle.pulse_err), p99(after.pulse_err)));
    std::printf("attacks: tick period %.2fx, working pulse %.2fx; out of descriptors: tick period %.2fx, working "
                "pulse %.2fx\n",
                p99(attacked.period_err) / std::max(p99(idle.period_err), p99(after.period_err)),
                p99(attacked.pulse_err) / std::max(p99(idle.pulse_err), p99(after.pulse_err)),
                p99(emfile.period_err) / std::max(p99(idle.period_err), p99(after.period_err)),
                p99(emfile.pulse_err) / std::max(p99(idle.pulse_err), p99(after.pulse_err)));
    clients.report(seconds);
    std::printf("tarnovit CPU: %.2f s in %d s of attacks; %.2f s in %d s out of descriptors (limit %d)\n", attack_cpu,
                seconds, emfile_cpu, seconds, fds_before + 2);
    std::printf("tarnovit memory: RSS %.1f MB before the attacks, %.1f MB under them; the server's socket queues %.1f MB\n",
                idle_rss_kb / 1024.0, attack_rss_kb / 1024.0, attack_sockets / 1e6);
    auto answered = [](std::vector<double> v) {
        std::vector<double> ok;
        for (double x : v)
            if (x >= 0) ok.push_back(x);
        return std::pair{ok, v.size() - ok.size()};
    };
    std::printf("\n/state.json answer time, ms (own connection each):\n");
    std::printf("| phase                            | asked | failed |  p50   |  p99   |  max   |\n");
    std::printf("|----------------------------------|-------|--------|--------|--------|--------|\n");
    for (auto [name, v] : {std::pair{"idle server", &state_idle}, std::pair{"attacks of one LAN host", &state_attacked},
                           std::pair{"/journal.csv of a day asked", &state_journal}}) {
        const auto [ok, failed] = answered(*v);
        std::printf("| %-32s | %5zu | %6zu | %6.2f | %6.2f | %6.2f |\n", name, v->size(), failed, bench::median(ok),
                    bench::percentile(ok, 99), ok.empty() ? 0.0 : *std::max_element(ok.begin(), ok.end()));
    }
    {
        const auto [ok, failed] = answered(journal_ms);
        std::printf("/journal.csv of a day: %zu answers (%zu failed), %.1f MB each, p50 %.0f ms\n", ok.size(), failed,
                    journal_bytes / 1e6, bench::median(ok));
        std::printf("/state.json p50 while the journal is read / idle p50: %.2fx\n",
                    bench::median(answered(state_journal).first) / std::max(0.001, bench::median(answered(state_idle).first)));
    }
    std::printf("/state.json after the load: %s; tarnovit exit status %d\n", served_after ? "200" : "no answer",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (!served_after) {
        std::printf("--- tarnovit's output:\n");
        std::ifstream out(dir / "tarnovit.out");
        for (std::string line; std::getline(out, line);) std::printf("%s\n", line.c_str());
    }
    publish_cost(seconds);
    std::filesystem::remove_all(dir);
    return 0;
}
