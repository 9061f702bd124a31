/*
 * Runs a private mosquitto process for a test and records its traffic through a second MQTT
 * client. Constructing a `Broker` writes all the files the process reads, then forks it and
 * returns once its listeners accept connections; the destructor kills it and deletes the
 * directory. An `Observer` built on a started broker subscribes to every topic, and its library
 * thread appends each message to a list. Test threads block on that list through `wait` and the
 * helpers built on it; one mutex guards it, and each arrival wakes the waiters.
 */
#pragma once
// A real mosquitto broker for a test: its own directory, config, password file, ACL and (when
// asked) a TLS listener with a CA and a server certificate made by openssl at start, on free
// loopback ports. Stop, start again on the same ports, pause (SIGSTOP) as a broker that hangs.
// An observer client (libmosquitto) watches and publishes as a second user.

#include <mosquitto.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnovit::test {

// Binding to port 0 lets the kernel choose a free port, and `getsockname` reads the choice back.
// The socket is closed before the return because the broker has to bind the same number itself.
inline int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

// Tells only that something listens. The kernel completes the handshake even for a stopped
// process, so a paused broker still counts as open.
inline bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Runs a program without a shell; its output goes to `log`. Throws when it fails.
inline void run_program(const std::vector<std::string>& argv, const std::string& log) {
    // The child only redirects its output and executes the program. If that fails it leaves with
    // 127 through `_exit`, without running the test's exit handlers, and the parent reports it
    // like any other failure.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened for appending, so the set-up commands collect in one log.
        FILE* f = std::fopen(log.c_str(), "a");
        if (f) {
            ::dup2(fileno(f), 1);
            ::dup2(fileno(f), 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // `execv` needs the closing null pointer. It does not search PATH either, so `argv[0]` has
        // to be a path to the program.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal counts as failure too, not just a non-zero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv[0] + ", see " + log);
}

// A file that cannot be opened reads as an empty string, which lets the log be queried before the
// broker has written one.
inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Broker {
public:
    static constexpr const char* kBase = "tarnovit/test";
    static constexpr const char* kUser = "tarnovit";
    static constexpr const char* kPassword = "kolonna-17";
    static constexpr const char* kObserver = "observer";
    static constexpr const char* kObserverPassword = "smotryu-5";

    // The order matters: ports and certificates come first because the config names them, and the
    // process starts last. The ports are chosen here and not in `start()`, so a restarted broker
    // is found at the same address.
    explicit Broker(bool tls = false) : tls_(tls) {
        // `mkdtemp` replaces the X's in place, hence the writable string; the directory it creates
        // is accessible to its owner only.
        std::string t = (std::filesystem::temp_directory_path() / "tarnovit-broker-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        dir_ = t;
        port_ = free_port();
        if (tls_) {
            tls_port_ = free_port();
            make_certificates();
        }
        const std::string passwd = file("passwd");
        // `-c` creates the password file anew, so only the first call may use it; with it the
        // second would drop the first user.
        run_program({MOSQUITTO_PASSWD, "-b", "-c", passwd, kUser, kPassword}, file("setup.log"));
        run_program({MOSQUITTO_PASSWD, "-b", passwd, kObserver, kObserverPassword}, file("setup.log"));
        // The controller writes only its own topics and its discovery entries, and reads only its
        // commands; the observer reads everything and may send commands.
        std::ofstream(file("acl")) << "user " << kUser << "\n"
                                   << "topic write " << kBase << "/#\n"
                                   << "topic read " << kBase << "/cmd/#\n"
                                   << "topic write homeassistant/+/tarnovit_test/#\n"
                                   // The columns of a plant under other base topics.
                                   << "topic readwrite tarnovit/plant/#\n"
                                   << "topic readwrite tarnovit/plant_kolonna/#\n"
                                   << "topic write homeassistant/#\n"
                                   << "user " << kObserver << "\n"
                                   << "topic read #\n"
                                   << "topic write " << kBase << "/cmd/#\n";
        std::ofstream conf(file("mosquitto.conf"));
        // Started as root, mosquitto switches to an unprivileged user by default and could then no
        // longer read the owner-only directory.
        if (::geteuid() == 0) conf << "user root\n";
        conf << "persistence false\n"
             << "allow_anonymous false\n"
             << "password_file " << passwd << "\n"
             << "acl_file " << file("acl") << "\n"
             << "log_dest file " << file("broker.log") << "\n"
             << "log_type all\n"
             << "connection_messages true\n"
             << "listener " << port_ << " 127.0.0.1\n";
        // Certificate options belong to the listener declared before them, so this block must
        // follow its own `listener` line to leave the first port without TLS.
        if (tls_)
            conf << "listener " << tls_port_ << " 127.0.0.1\n"
                 << "cafile " << file("ca.pem") << "\n"
                 << "certfile " << file("server.pem") << "\n"
                 << "keyfile " << file("server.key") << "\n";
        // Flushes the file before the broker process reads it.
        conf.close();
        start();
    }
    ~Broker() {
        stop();
        std::error_code ec;
        // The overload with an error code does not throw, as a destructor must not.
        std::filesystem::remove_all(dir_, ec);
    }

    // Does nothing while a broker is running. Otherwise it polls up to 500 times, 10 ms apart, so
    // about five seconds, until every configured listener accepts; on failure the exception
    // carries the broker's log.
    void start() {
        if (pid_ > 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes its broker with it
            const std::string conf = file("mosquitto.conf");
            ::execl(MOSQUITTO_BROKER, MOSQUITTO_BROKER, "-c", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (port_open(port_) && (!tls_ || port_open(tls_port_))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("mosquitto did not start: " + read_text(file("broker.log")));
    }
    // An abrupt end, without a farewell to the clients. Waiting for the child ensures that the
    // process is gone and its ports are released before a following `start()`.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Marks that no broker runs: `start()` may fork again, and a second `stop()`, such as the
        // destructor's, does nothing.
        pid_ = -1;
    }
    // Connections stay open but get no answer until `resume()`. Call both only while the broker
    // runs: after `stop()` the id is -1, which `kill` takes as every process it may signal.
    void pause() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    // The host is localhost because the server certificate is issued to that name; a client must
    // also be given ca.pem from the broker's directory to verify it.
    std::string tls_url() const { return "mqtts://localhost:" + std::to_string(tls_port_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    std::string log() const { return read_text(file("broker.log")); }
    int count_in_log(const std::string& needle) const {
        const std::string text = log();
        int n = 0;
        // The search resumes one character after each match, so overlapping matches count: "aa"
        // occurs twice in "aaa".
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

    // A password file as an operator would make it, with `mode`.
    std::string password_file(const std::string& password, mode_t mode = 0600, const std::string& name = "pw") const {
        const std::string path = file(name);
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode changes. Setting the mode explicitly makes the result independent of the
        // umask.
        std::ofstream(path) << password << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }

private:
    // Makes a self-signed CA, then a server key with a signing request, and signs that request
    // with the CA.
    void make_certificates() {
        const std::string log = file("setup.log");
        // `-nodes` leaves the keys unencrypted, so neither openssl nor the broker stops to ask for
        // a passphrase.
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        run_program(with(with({OPENSSL_BIN, "req", "-x509"}, ec),
                         {"-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2", "-subj", "/CN=Tarnovit test CA"}),
                    log);
        run_program(with(with({OPENSSL_BIN, "req"}, ec),
                         {"-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=localhost"}),
                    log);
        // The names are supplied when the CA signs, as the request carries only the subject. They
        // cover both localhost and 127.0.0.1.
        std::ofstream(file("server.ext")) << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        run_program({OPENSSL_BIN, "x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
                     "-CAcreateserial", "-out", file("server.pem"), "-days", "2", "-extfile", file("server.ext")},
                    log);
    }

    bool tls_ = false;
    std::filesystem::path dir_;
    int port_ = 0;
    int tls_port_ = 0;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    // Set for a message the broker had stored before the subscription; a live one normally arrives
    // without it, even if it was published as retained.
    bool retain = false;
};

// Subscribes to everything as the observer and keeps what arrives.
class Observer {
public:
    // Returns once the subscription is confirmed, so that nothing published afterwards is missed,
    // or after ten seconds without confirmation.
    explicit Observer(const Broker& broker) : broker_(broker) {
        mosquitto_lib_init();
        // No client id is given, so the session is a clean one; `this` is handed to every callback
        // as its user pointer.
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(mosq_, Broker::kObserver, Broker::kObserverPassword);
        // Subscribing from the connect callback restores the subscription after each reconnect. A
        // clean session loses it when the broker restarts.
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* o = static_cast<Observer*>(self);
            std::lock_guard<std::mutex> lock(o->mu_);
            o->subscribed_ = true;
            o->cv_.notify_all();
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* o = static_cast<Observer*>(self);
            std::lock_guard<std::mutex> lock(o->mu_);
            // An empty message, such as one that clears a retained topic, has a null payload
            // pointer and becomes an empty string.
            o->all_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payload ? m->payloadlen : 0),
                               m->retain});
            o->cv_.notify_all();
        });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect(mosq_, "127.0.0.1", broker.port(), 30);
        mosquitto_loop_start(mosq_);
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return subscribed_; });
    }
    ~Observer() {
        // The disconnect lets the network thread leave its loop, and `mosquitto_loop_stop` then
        // joins it without force. Only after that may the client be destroyed, as callbacks use
        // both it and this object.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }

    void send(const std::string& topic, const std::string& payload, bool retain = false) {
        // Sent with QoS 1. The call only queues the message, so wait for its effect; the ACL lets
        // the observer write command topics alone.
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    }

    // Waits until `pred` holds over what arrived so far; false after `timeout`.
    bool wait(const std::function<bool(const std::vector<Received>&)>& pred,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // `pred` runs with the mutex held, so it must not call `count`, `all` or `clear`, which
        // would lock it again. Messages that arrived earlier count as well; call `clear()` first
        // to wait for a new one.
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(all_); });
    }
    // The last payload on `topic`, once one arrived.
    bool wait_for(const std::string& topic, std::string& payload,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait([&](const std::vector<Received>& all) { return last(all, topic, payload); }, timeout);
    }
    // A payload on `topic` that `pred` accepts.
    bool wait_until(const std::string& topic, const std::function<bool(const std::string&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Looks at the newest payload on the topic at each wake-up, so an acceptable value already
        // replaced by a later one does not satisfy it.
        return wait([&](const std::vector<Received>& all) {
            std::string p;
            return last(all, topic, p) && pred(p);
        }, timeout);
    }
    int count(const std::string& topic) {
        std::lock_guard<std::mutex> lock(mu_);
        int n = 0;
        for (const Received& r : all_) n += r.topic == topic;
        return n;
    }
    std::vector<Received> all() {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied under the lock, so the caller can go through the result while messages keep
        // arriving.
        return all_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        all_.clear();
    }

    static bool last(const std::vector<Received>& all, const std::string& topic, std::string& payload) {
        // Searched from the end, since messages are stored in order of arrival; `payload` is left
        // untouched when the topic has none.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->topic == topic) {
                payload = it->payload;
                return true;
            }
        return false;
    }

private:
    const Broker& broker_;
    mosquitto* mosq_ = nullptr;
    // Guards `subscribed_` and `all_`, which the library's thread writes and test threads read.
    std::mutex mu_;
    std::condition_variable cv_;
    bool subscribed_ = false;
    std::vector<Received> all_;
};

} // namespace tarnovit::test
