#include "remote/MqttPublisher.h"

#include "core/TrustedFile.h"
#include "core/ThreadName.h"

#include "remote/MqttMessages.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string.h>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

namespace tarnovit::remote {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeepAliveS = 30;
constexpr auto kFirstRetry = 1s;
constexpr auto kMaxRetry = 60s;
// A refused login does not get better by asking again soon: one try in five minutes (the
// password file is read again at every try).
constexpr auto kRefusedRetry = 300s;
constexpr auto kConnackTimeout = 10s;
constexpr int kLoopMs = 100;

void lib_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// 8 random hex digits.
std::string random_suffix() {
    unsigned char raw[4] = {};
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        const auto t = static_cast<unsigned>(Clock::now().time_since_epoch().count()) ^ static_cast<unsigned>(::getpid());
        std::memcpy(raw, &t, sizeof raw);
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", raw[0], raw[1], raw[2], raw[3]);
    return hex;
}

std::string seconds_text(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " с";
}

std::string connack_text(int rc) {
    switch (rc) {
    case 1: return "брокер не поддерживает версию протокола";
    case 2: return "брокер отверг идентификатор клиента";
    case 3: return "брокер недоступен";
    case 4: return "неверное имя пользователя или пароль";
    case 5: return "нет прав: неверное имя пользователя или пароль, либо вход не разрешён";
    default: return std::string("отказ брокера: ") + mosquitto_connack_string(rc);
    }
}

} // namespace

struct MqttPublisher::Impl {
    MqttConfig cfg;
    BrokerAddress addr;
    std::string base;
    std::string where;  // "host:port" for the messages

    // `mu` guards only what publish() touches, so the controller's thread never waits for a log
    // line or a command; `cb_mu` guards the two ways out of this thread.
    std::mutex mu;
    std::condition_variable cv;
    host::SnapshotPtr pending;  // latest wins
    bool stopping = false;
    bool done = false;
    std::mutex cb_mu;
    host::RemoteStop* remote_stop = nullptr;
    Log log_fn;

    std::atomic<bool> is_connected{false};
    std::atomic<std::uint64_t> attempts{0};

    // Only the publisher's thread touches these.
    mosquitto* mosq = nullptr;
    enum class Link { Down, Connecting, Up } link = Link::Down;
    Clock::time_point next_attempt{};
    Clock::time_point connect_started{};
    Clock::time_point last_full{};
    Clock::duration retry = kFirstRetry;
    bool refused = false;
    int refused_code = 0;
    std::string last_failure;  // told once until it changes or the link comes up
    std::string lib_error;     // the library's last error line (OpenSSL's reason, for one)
    host::SnapshotPtr current;
    std::map<std::string, std::string, std::less<>> sent;
    std::string state_topic;
    bool publish_failed = false;
    std::uint64_t skipped_stops = 0;

    void log(const std::string& text) {
        std::lock_guard<std::mutex> lock(cb_mu);
        if (log_fn) log_fn("MQTT: " + text);
    }

    void run() {
        lib_init();
        // Distinct for every start on every machine: a broker ends the older of two sessions of
        // one client id, and two controllers that shared one would take turns knocking each
        // other off. The node id names the column in the broker's log.
        const std::string client_id = "tarnovit-" + node_id(base).substr(0, 40) + "-" + random_suffix();
        mosq = mosquitto_new(client_id.c_str(), true, this);
        if (!mosq) {
            log("не удалось создать клиента: " + std::string(std::strerror(errno)));
            finish();
            return;
        }
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(mosq, [](mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->on_connect(rc); });
        mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            static_cast<Impl*>(self)->on_message(*m);
        });
        mosquitto_log_callback_set(mosq, [](mosquitto*, void* self, int level, const char* text) {
            if (level == MOSQ_LOG_ERR && text) static_cast<Impl*>(self)->lib_error = text;
        });
        const std::string will_topic = base + "/availability";
        mosquitto_will_set(mosq, will_topic.c_str(), 7, "offline", 1, true);
        // The CA file is judged once on its descriptor, and the library reads that descriptor
        // (through /proc) at every connect: a file swapped in later under the name is never read.
        struct Descriptor {
            int fd = -1;
            ~Descriptor() {
                if (fd >= 0) ::close(fd);
            }
        } ca_file;
        std::string ca_path;
        if (addr.tls && !cfg.ca_file.empty()) {
            trust::Opened opened = trust::open_trusted(cfg.ca_file, ::geteuid());
            if (!opened) {
                log("файл сертификата CA не принят: " +
                    (opened.refused.empty() ? trust::open_failure(cfg.ca_file, opened.err) : opened.refused));
                mosquitto_destroy(mosq);
                finish();
                return;
            }
            ca_file.fd = opened.fd;
            ca_path = "/proc/self/fd/" + std::to_string(opened.fd);
        }
        if (addr.tls) {
            const char* ca = cfg.ca_file.empty() ? nullptr : ca_path.c_str();
            const char* ca_dir = cfg.ca_file.empty() ? "/etc/ssl/certs" : nullptr;
            int rc = mosquitto_tls_set(mosq, ca, ca_dir, nullptr, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                log("TLS не настроен: " + std::string(mosquitto_strerror(rc)));
                mosquitto_destroy(mosq);
                finish();
                return;
            }
        }

        while (!should_stop()) {
            const auto now = Clock::now();
            if (link == Link::Down) {
                if (now >= next_attempt) {
                    attempt();
                } else {
                    std::unique_lock<std::mutex> lock(mu);
                    cv.wait_until(lock, std::min(next_attempt, now + 1s), [this] { return stopping; });
                    continue;
                }
                continue;
            }
            const int rc = mosquitto_loop(mosq, kLoopMs, 1);
            if (link == Link::Down) continue;  // a refusal, handled by on_connect
            if (rc != MOSQ_ERR_SUCCESS) {
                lost(rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                     : rc == MOSQ_ERR_KEEPALIVE
                         ? "брокер не ответил на проверку связи (keep-alive " + std::to_string(kKeepAliveS) + " с)"
                         : std::string(mosquitto_strerror(rc)));
                continue;
            }
            if (link == Link::Connecting && Clock::now() - connect_started > kConnackTimeout) {
                mosquitto_disconnect(mosq);
                failed("брокер не ответил на вход за " + seconds_text(kConnackTimeout), retry);
                continue;
            }
            if (link == Link::Up) send_state();
        }
        if (link == Link::Up) {
            send_state(true);  // the final stop's snapshot, when it came last
            publish_raw(will_topic, "offline", 1, true);
            mosquitto_disconnect(mosq);
            // Let the goodbye reach the broker; the will covers the case where it does not.
            for (int i = 0; i < 5 && mosquitto_loop(mosq, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
            }
        }
        mosquitto_destroy(mosq);
        mosq = nullptr;
        is_connected = false;
        finish();
    }

    bool should_stop() {
        std::lock_guard<std::mutex> lock(mu);
        return stopping;
    }

    void finish() {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
    }

    void attempt() {
        ++attempts;
        lib_error.clear();
        if (!cfg.user.empty()) {
            std::string password;
            std::string error;
            if (!cfg.password_file.empty() && !read_password_file(cfg.password_file, password, error)) {
                failed(error, kMaxRetry);
                return;
            }
            mosquitto_username_pw_set(mosq, cfg.user.c_str(), cfg.password_file.empty() ? nullptr : password.c_str());
            explicit_bzero(password.data(), password.size());
        }
        const int rc = mosquitto_connect(mosq, addr.host.c_str(), addr.port, kKeepAliveS);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::string why = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc));
            if (!lib_error.empty()) why += " (" + lib_error + ")";
            failed(why, retry);
            return;
        }
        link = Link::Connecting;
        connect_started = Clock::now();
    }

    // The link is down: tell why (once while the reason stays the same) and wait before the next try.
    void failed(const std::string& why, Clock::duration wait) {
        link = Link::Down;
        is_connected = false;
        next_attempt = Clock::now() + wait;
        if (why != last_failure)
            log("нет связи с брокером " + where + ": " + why + "; следующая попытка через " + seconds_text(wait));
        last_failure = why;
        retry = std::min<Clock::duration>(retry * 2, kMaxRetry);
    }

    void lost(std::string why) {
        if (link == Link::Up) why = "соединение потеряно (" + why + ")";
        if (!lib_error.empty() && why.find(lib_error) == std::string::npos) why += " (" + lib_error + ")";
        failed(why, retry);
    }

    void on_connect(int rc) {
        if (rc != 0) {
            // Asking again soon only fills the broker's log: the next try comes much later.
            const bool login = rc == 4 || rc == 5;
            failed("брокер отказал во входе" + (cfg.user.empty() ? std::string() : " пользователю \"" + cfg.user + "\"") +
                       ": " + connack_text(rc) + " (код " + std::to_string(rc) + ")",
                   login ? kRefusedRetry : retry);
            mosquitto_disconnect(mosq);
            return;
        }
        link = Link::Up;
        is_connected = true;
        retry = kFirstRetry;
        last_failure.clear();
        log("связь с брокером " + where + " установлена, тема " + base);
        const std::string cmd = base + "/cmd/+";
        if (const int src = mosquitto_subscribe(mosq, nullptr, cmd.c_str(), 1); src != MOSQ_ERR_SUCCESS)
            log("не удалось подписаться на " + cmd + ": " + std::string(mosquitto_strerror(src)) +
                "; команды по MQTT не принимаются");
        publish_raw(base + "/availability", "online", 1, true);
        if (cfg.discovery)
            for (const Message& m : discovery_messages(base, cfg.discovery_prefix, cfg.allow_stop && remote_stop_set(), cfg.page_url))
                publish_raw(m.topic, m.payload, 1, m.retain);
        // A broker that lost its retained store (restarted) gets everything again.
        sent.clear();
        send_state();
    }

    bool remote_stop_set() {
        std::lock_guard<std::mutex> lock(cb_mu);
        return remote_stop != nullptr;
    }

    void on_message(const mosquitto_message& m) {
        if (should_stop() || !m.topic) return;
        const std::string_view payload(static_cast<const char*>(m.payload), m.payload ? static_cast<std::size_t>(m.payloadlen) : 0);
        const CommandOutcome out = handle_command(base, m.topic, payload, m.retain, cfg.allow_stop);
        if (out.action == CommandAction::Stop) {
            // At most one stop waits: a flood of commands runs one stop, not one each.
            bool queued = false;
            {
                std::lock_guard<std::mutex> lock(cb_mu);
                queued = remote_stop && remote_stop->request_stop("MQTT");
            }
            if (queued) {
                if (skipped_stops > 0)
                    log("повторных команд останова пропущено: " + std::to_string(skipped_stops) +
                        " (останов уже ждал выполнения)");
                skipped_stops = 0;
            } else if (++skipped_stops == 1) {
                log("команда останова: останов уже ждёт выполнения, повторные не выполняются");
            }
        }
        if (!out.log.empty()) log(out.log);
        if (!out.answer.empty()) publish_raw(base + "/cmd/result", out.answer, 1, false);
    }

    void publish_raw(const std::string& topic, const std::string& payload, int qos, bool retain) {
        const int rc =
            mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
        // Told once until a publication goes through again.
        if (rc == MOSQ_ERR_SUCCESS) {
            publish_failed = false;
        } else if (!publish_failed) {
            publish_failed = true;
            log("публикация в " + topic + " не удалась: " + std::string(mosquitto_strerror(rc)));
        }
    }

    // What changed since it was last sent; everything once per refresh period.
    void send_state(bool even_if_busy = false) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (pending) current = std::move(pending);
        }
        if (!current) return;
        // While the broker has not taken what was queued, queue nothing more: the values still
        // differ from what was sent, so the latest go out once the link drains.
        if (!even_if_busy && mosquitto_want_write(mosq)) return;
        const auto now = Clock::now();
        if (now - last_full >= std::chrono::seconds(cfg.refresh_s)) {
            sent.clear();
            last_full = now;
        }
        for (const Message& m : state_messages(*current, base)) {
            auto it = sent.find(m.topic);
            if (it != sent.end() && it->second == m.payload) continue;
            publish_raw(m.topic, m.topic == state_topic ? with_time(m.payload, current->wall_ms) : m.payload, 0, true);
            sent[m.topic] = m.payload;
        }
    }
};

MqttPublisher::MqttPublisher(MqttConfig cfg, host::RemoteStop* stop, Log log) : impl_(std::make_shared<Impl>()) {
    Impl& im = *impl_;
    im.cfg = std::move(cfg);
    std::string error;
    parse_broker_url(im.cfg.url, im.addr, error);
    im.base = im.cfg.topic.empty() ? default_base_topic() : im.cfg.topic;
    im.state_topic = im.base + "/state";
    im.where = (im.addr.host.find(':') != std::string::npos ? "[" + im.addr.host + "]" : im.addr.host) + ":" +
               std::to_string(im.addr.port);
    im.remote_stop = stop;
    im.log_fn = log ? std::move(log) : Log([](const std::string& text) { std::fprintf(stderr, "tarnovit: %s\n", text.c_str()); });
    thread_ = std::thread([keep = impl_] {
        name_this_thread("tarnovit-mqtt");
        keep->run();
    });
}

MqttPublisher::~MqttPublisher() {
    {
        std::lock_guard<std::mutex> lock(impl_->cb_mu);
        impl_->remote_stop = nullptr;
    }
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(impl_->mu);
        impl_->stopping = true;
        impl_->cv.notify_all();
        done = impl_->cv.wait_for(lock, 3s, [this] { return impl_->done; });
    }
    if (done) {
        thread_.join();
        return;
    }
    // A connection attempt to a host that does not answer can hold the thread for the system's
    // connect timeout; the thread keeps its own reference and ends on its own then, silently.
    {
        std::lock_guard<std::mutex> lock(impl_->cb_mu);
        impl_->log_fn = nullptr;
    }
    thread_.detach();
}

void MqttPublisher::publish(const host::SnapshotPtr& snapshot) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->pending = snapshot;
}

const std::string& MqttPublisher::base_topic() const { return impl_->base; }
bool MqttPublisher::connected() const { return impl_->is_connected; }
std::uint64_t MqttPublisher::connect_attempts() const { return impl_->attempts; }

} // namespace tarnovit::remote
