// The tarnovit program with MQTT, as an operator runs it: offscreen window, virtual port, a log
// the test appends to, a real broker. Reading changes reach the broker within a tick; a broker
// that hangs or dies leaves the tick period alone; the remote stop leaves the stop image on the
// port when allowed and nothing changes when it is not.

#include "port/drivers/VirtualPortFile.h"
#include "tests/remote/Broker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>

using namespace std::chrono_literals;
using tarnovit::test::Broker;
using tarnovit::test::Observer;

namespace {

const std::string kBase = Broker::kBase;

// Pins: valve open 2 (bit 0), valve close 3 (bit 1), system stop 4 (bit 2), working pulse 9
// (bit 7, high for the first second of every 2 s tick, which marks the ticks on the port).
constexpr int kValveOpen = 1, kValveClose = 2, kStopPin = 4, kPulsePin = 128;

std::int64_t monotonic_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class Program {
public:
    explicit Program(const Broker& broker) : broker_(broker) {
        std::string t = (std::filesystem::temp_directory_path() / "tarnovit-app-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        dir_ = t;
        std::vector<std::string> set = {TARNOVIT_SETTINGS_TOOL, file("zuduzad.log"), "LogPath(1)=" + file("keeper.log"),
                                        "Path=" + file("no-logger"), "Interval=2", "Inter=2", "Ch_pulse=1",
                                        "ps(1)=True", "pf(2)=True", "ss(3)=True", "puls(8)=True",
                                        "V(1)=880", "V(2)=880", "T2(1)=88", "T2(2)=88", "time_error_def=30"};
        tarnovit::test::run_program(set, file("setup.log"));
        password_ = broker.password_file(Broker::kPassword, 0600, "pw-" + dir_.filename().string());
        writer_ = std::thread([this] { write_log(); });
    }
    ~Program() {
        stop(SIGKILL);
        writing_ = false;
        writer_.join();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::vector<std::string> mqtt_args(bool allow_stop) const {
        std::vector<std::string> a = {"--mqtt", broker_.url(), "--mqtt-user", Broker::kUser, "--mqtt-password-file",
                                      password_, "--mqtt-topic", kBase};
        if (allow_stop) a.push_back("--mqtt-allow-stop");
        return a;
    }

    // Runs tarnovit with the common options and `extra`; returns at once.
    void start(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {TARNOVIT_BIN, "--workdir", dir_.string(), "--port1", "virtual:" + file("port"),
                                         "--port2", "none", "--start"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = spawn(argv);
    }
    // Runs tarnovit to its end; its exit code, its output in `out`.
    int run(const std::vector<std::string>& extra, std::string& out) {
        std::vector<std::string> argv = {TARNOVIT_BIN, "--workdir", dir_.string(), "--port2", "none"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::filesystem::remove(file("out"));
        const pid_t pid = spawn(argv);
        int status = 0;
        ::waitpid(pid, &status, 0);
        out = tarnovit::test::read_text(file("out"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int stop(int sig = SIGTERM) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

    void set_packing(const char* value) {
        std::lock_guard<std::mutex> lock(mu_);
        packing_ = value;
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    std::string output() const { return tarnovit::test::read_text(file("out")); }
    int last_byte() const { return tarnovit::port::read_last_byte(file("port")).value_or(-1); }

    // Start times (us) of the ticks between `from` and `to`: where the working pulse goes high.
    std::vector<std::int64_t> ticks(std::int64_t from, std::int64_t to) const {
        std::vector<std::int64_t> out;
        int before = 0;
        for (const auto& r : tarnovit::port::read_records(file("port"))) {
            if ((r.byte & kPulsePin) && !(before & kPulsePin) && r.us >= from && r.us <= to) out.push_back(r.us);
            before = r.byte;
        }
        return out;
    }

private:
    pid_t spawn(const std::vector<std::string>& argv) {
        const std::string out = file("out");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            FILE* f = std::fopen(out.c_str(), "a");
            if (f) {
                ::dup2(fileno(f), 1);
                ::dup2(fileno(f), 2);
            }
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("LSAN_OPTIONS", "suppressions=" TARNOVIT_SOURCE_DIR "/tests/ui/lsan.supp:print_suppressions=0", 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }

    // The logger's part: a line every 250 ms, the time moving every second.
    void write_log() {
        int n = 0;
        while (writing_) {
            std::string packing;
            {
                std::lock_guard<std::mutex> lock(mu_);
                packing = packing_;
            }
            const int s = n / 4;
            char line[128];
            std::snprintf(line, sizeof line, "12:%02d:%02d %9s %9s %9s %9s %9s\r\n", (s / 60) % 60, s % 60, "78.9",
                          packing.c_str(), "66.2", "", "");
            std::ofstream(file("keeper.log"), std::ios::app | std::ios::binary) << line;
            ++n;
            std::this_thread::sleep_for(250ms);
        }
    }

    const Broker& broker_;
    std::filesystem::path dir_;
    std::string password_;
    pid_t pid_ = -1;
    std::thread writer_;
    std::atomic<bool> writing_{true};
    std::mutex mu_;
    std::string packing_ = "78.4";
};

constexpr auto kTick = 2000ms;

// Every tick started within [1.7, 2.5] s of the one before (the period is 2 s), and there were some.
void expect_tick_period_held(const std::vector<std::int64_t>& ticks, std::size_t at_least) {
    EXPECT_GE(ticks.size(), at_least);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double gap_ms = (ticks[i] - ticks[i - 1]) / 1000.0;
        EXPECT_GT(gap_ms, 1700) << "tick " << i;
        EXPECT_LT(gap_ms, 2500) << "tick " << i;
    }
}

// Starts the program and waits until the broker shows the system running.
void start_running(Program& prog, Observer& obs, bool allow_stop, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = prog.mqtt_args(allow_stop);
    args.insert(args.end(), extra.begin(), extra.end());
    prog.start(args);
    ASSERT_TRUE(obs.wait_until(kBase + "/system", [](const std::string& v) { return v == "running"; }, 30s))
        << prog.output();
}

} // namespace

TEST(MqttProgram, PublishesWithinATickKeepsTheTickWithoutABrokerAndStopsWhenAllowed) {
    Broker broker;
    Observer obs(broker);
    Program prog(broker);
    ASSERT_NO_FATAL_FAILURE(start_running(prog, obs, true));
    ASSERT_TRUE(obs.wait_until(kBase + "/reading/packing", [](const std::string& v) { return v == "78.4"; }));
    std::string p;
    ASSERT_TRUE(obs.wait_for("homeassistant/button/tarnovit_test/stop/config", p));
    EXPECT_TRUE(p.find("Стоп системы") != std::string::npos) << p;

    // A new reading in the log: on the broker within one tick, plus the log writer's 250 ms.
    prog.set_packing("79.3");
    EXPECT_TRUE(obs.wait_until(kBase + "/reading/packing", [](const std::string& v) { return v == "79.3"; },
                               kTick + 750ms));

    // The broker hangs, then dies, then comes back: the ticks keep their period throughout.
    const std::int64_t from = monotonic_us();
    broker.pause();
    std::this_thread::sleep_for(5s);
    broker.stop();
    prog.set_packing("79.6");
    std::this_thread::sleep_for(5s);
    const std::int64_t to = monotonic_us();
    expect_tick_period_held(prog.ticks(from, to), 4);
    obs.clear();
    broker.start();
    EXPECT_TRUE(obs.wait_until(kBase + "/availability", [](const std::string& v) { return v == "online"; }, 30s))
        << prog.output();
    EXPECT_TRUE(obs.wait_until(kBase + "/reading/packing", [](const std::string& v) { return v == "79.6"; }));
    ASSERT_TRUE(prog.alive()) << prog.output();

    // The remote stop: the operator's stop, named in the news, the stop image on the port.
    obs.send(kBase + "/cmd/stop", "STOP");
    ASSERT_TRUE(obs.wait_until(kBase + "/system", [](const std::string& v) { return v == "stopped"; }))
        << prog.output();
    ASSERT_TRUE(obs.wait_until(kBase + "/news", [](const std::string& v) {
        return v.find("СИСТЕМА ОСТАНОВЛЕНА\nОстановлено пользователем") != std::string::npos &&
               v.find("(MQTT)") != std::string::npos;
    })) << prog.output();
    std::this_thread::sleep_for(1200ms);  // the working pulse under way ends by its timer
    EXPECT_EQ(prog.last_byte(), kValveClose | kStopPin);
    ASSERT_TRUE(obs.wait_for(kBase + "/cmd/result", p));
    EXPECT_NE(p.find("accepted"), std::string::npos) << p;
    EXPECT_NE(prog.output().find("MQTT: команда MQTT \"stop\""), std::string::npos) << prog.output();

    EXPECT_EQ(prog.stop(SIGTERM), 0) << prog.output();
    EXPECT_TRUE(obs.wait_until(kBase + "/availability", [](const std::string& v) { return v == "offline"; }));
    EXPECT_EQ(prog.output().find(Broker::kPassword), std::string::npos);
}

TEST(MqttProgram, StopRefusedWithoutAllowStop) {
    Broker broker;
    Observer obs(broker);
    Program prog(broker);
    // With the page on, Home Assistant's device links to it.
    const std::string page = "127.0.0.1:" + std::to_string(tarnovit::test::free_port());
    ASSERT_NO_FATAL_FAILURE(start_running(prog, obs, false, {"--http", page}));
    std::string p;
    ASSERT_TRUE(obs.wait_for("homeassistant/button/tarnovit_test/stop/config", p));
    EXPECT_EQ(p, "") << "no stop button offered";
    ASSERT_TRUE(obs.wait_for("homeassistant/binary_sensor/tarnovit_test/output_failure/config", p));
    EXPECT_NE(p.find("\"configuration_url\":\"http://" + page + "/\""), std::string::npos) << p;
    EXPECT_EQ(p.find("token"), std::string::npos) << p;

    obs.send(kBase + "/cmd/stop", "STOP");
    ASSERT_TRUE(obs.wait_until(kBase + "/cmd/result", [](const std::string& v) { return v.find("refused") != std::string::npos; }));
    const std::int64_t from = monotonic_us();
    std::this_thread::sleep_for(kTick * 2 + 500ms);
    const auto ticks = prog.ticks(from, monotonic_us());
    EXPECT_GE(ticks.size(), 2u) << "the system kept running";
    ASSERT_TRUE(obs.wait_for(kBase + "/system", p));
    EXPECT_EQ(p, "running");
    EXPECT_EQ(prog.last_byte() & kStopPin, 0);
    EXPECT_NE(prog.output().find("--mqtt-allow-stop"), std::string::npos) << prog.output();
    EXPECT_EQ(prog.stop(SIGTERM), 0) << prog.output();
    EXPECT_EQ(prog.last_byte() & (kStopPin | kValveOpen), kStopPin) << "the final stop's image";
}

TEST(MqttProgram, BadOptionsEndWithTheReason) {
    Broker broker;
    Program prog(broker);
    const std::string url = broker.url();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"password on the command line", {"--mqtt", url, "--mqtt-password=" + std::string(Broker::kPassword)}, "--mqtt-password-file"},
        {"readable password file",
         {"--mqtt", url, "--mqtt-user", "u", "--mqtt-password-file", broker.password_file("x", 0644, "open")},
         "права 0644 слишком широки"},
        {"no broker", {"--mqtt-user", "u"}, "без адреса брокера"},
        {"bad address", {"--mqtt", "http://broker"}, "mqtt://ХОСТ"},
        {"CA without TLS", {"--mqtt", url, "--mqtt-ca", broker.file("acl")}, "mqtts://"},
        {"wildcard topic", {"--mqtt", url, "--mqtt-topic", "a/#"}, "знаки + и #"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(prog.run(c.args, out), 2) << c.label << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.label << ": " << out;
        EXPECT_EQ(out.find(Broker::kPassword), std::string::npos) << c.label;
    }
}
