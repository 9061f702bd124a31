// The push to the phone against servers of the test's own on loopback: the bodies that ntfy,
// Telegram, Gotify and a Home Assistant web hook take, a server that answers 500 or hangs, the
// command with the event in its environment, and the e-mail example through a loopback SMTP
// server. The controller's ticks go on, by their count, while the hook hangs.

#include "notify/Push.h"
#include "tests/notify/LoopbackServer.h"
#include "tests/notify/TickRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace tarnovit;
using namespace std::chrono_literals;
using test::LoopbackServer;

namespace {

notify::Event sample(std::string kind = "stop_tank") {
    notify::Event e;
    e.kind = std::move(kind);
    e.level = notify::Level::Alarm;
    e.text = "СИСТЕМА ОСТАНОВЛЕНА: бак \"88.5\" > 88\\";
    e.values = {{"бак", "88.5"}, {"причина", "бак 88.5 > 88\r\n"}};
    e.wall_ms = 1'766'000'000'000;
    return e;
}

struct Told {
    std::mutex mu;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> fn() {
        return [this](const std::string& s) {
            std::lock_guard lock(mu);
            lines.push_back(s);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return lines;
    }
};

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

void write_script(const std::string& path, const std::string& text, mode_t mode = 0700) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(PushWebhook, PhoneServicesTakeTheirBodies) {
    struct Case {
        const char* name;
        const char* path;
        const char* tmpl;
        const char* body;
    };
    // The templates of docs/remote.md, with the event's texts JSON-escaped into them.
    const Case cases[] = {
        {"ntfy", "/", R"({"topic":"column","title":"Тарновит","message":"{text}","priority":{priority}})",
         R"({"topic":"column","title":"Тарновит","message":"СИСТЕМА ОСТАНОВЛЕНА: бак \"88.5\" > 88\\","priority":5})"},
        {"telegram", "/bot123456:SECRET/sendMessage", R"({"chat_id":"42","text":"{text}\n{values}"})",
         R"({"chat_id":"42","text":"СИСТЕМА ОСТАНОВЛЕНА: бак \"88.5\" > 88\\\nбак=88.5; причина=бак 88.5 > 88\r\n"})"},
        {"gotify", "/message?token=SECRET", R"({"title":"{kind}","message":"{text}","priority":{priority}})",
         R"({"title":"stop_tank","message":"СИСТЕМА ОСТАНОВЛЕНА: бак \"88.5\" > 88\\","priority":5})"},
        {"home-assistant", "/api/webhook/SECRET", R"({"kind":"{kind}","level":"{level}","text":"{text}"})",
         R"({"kind":"stop_tank","level":"alarm","text":"СИСТЕМА ОСТАНОВЛЕНА: бак \"88.5\" > 88\\"})"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoopbackServer server;
        notify::PushConfig cfg;
        cfg.webhook = server.url(k.path);
        cfg.body = k.tmpl;
        Told told;
        {
            notify::Push push(cfg, "", told.fn());
            push.raise(sample());
            ASSERT_TRUE(server.wait_for(1));
            ASSERT_TRUE(wait_until([&] { return push.idle(); }));
            EXPECT_EQ(push.stats().sent, 1);
        }
        const auto req = server.requests().at(0);
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.path, k.path);
        EXPECT_NE(req.headers.find("Content-Type: application/json"), std::string::npos) << req.headers;
        EXPECT_EQ(req.body, k.body);
        EXPECT_TRUE(told.get().empty());
    }
}

TEST(PushWebhook, AFailureIsToldOnceRetriedAndTheUrlNeverTold) {
    LoopbackServer server(LoopbackServer::Mode::Http, 500);
    notify::PushConfig cfg;
    cfg.webhook = server.url("/botSECRET-TOKEN/sendMessage");
    Told told;
    notify::Push push(cfg, "", told.fn());
    push.raise(sample());
    // The first try and the retry after the back-off both fail: told once.
    ASSERT_TRUE(server.wait_for(2));
    EXPECT_EQ(told.get(), std::vector<std::string>{"Оповещение: веб-хук не работает: сервер ответил 500"});
    server.set(LoopbackServer::Mode::Http, 200);
    ASSERT_TRUE(server.wait_for(3));
    ASSERT_TRUE(wait_until([&] { return push.idle(); }));
    EXPECT_EQ(push.stats().sent, 1);
    EXPECT_GE(push.stats().failures, 2);
    const auto lines = told.get();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Оповещение: веб-хук снова работает");
    for (const auto& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

TEST(PushWebhook, RepeatsOfOneKindAreLimited) {
    LoopbackServer server;
    notify::PushConfig cfg;
    cfg.webhook = server.url("/");
    cfg.repeat_s = 60;
    notify::Push push(cfg, "", nullptr);
    for (int i = 0; i < 3; ++i) push.raise(sample("sensor_failed"));
    push.raise(sample("stop_tank"));
    ASSERT_TRUE(server.wait_for(2));
    ASSERT_TRUE(wait_until([&] { return push.idle(); }));
    EXPECT_EQ(push.stats().sent, 2);
    EXPECT_EQ(push.stats().suppressed, 2);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(PushWebhook, ControllerTicksGoOnWhileTheHookHangs) {
    LoopbackServer server(LoopbackServer::Mode::Hang);
    notify::PushConfig cfg;
    cfg.webhook = server.url("/");
    cfg.timeout_s = 300;  // longer than the test: the hang never ends by itself
    notify::Push push(cfg, "", nullptr);
    test::TickRig rig(&push);
    rig.raise_on_controller("stop_tank");
    ASSERT_TRUE(server.wait_for(1));  // the hook holds the request and never answers
    EXPECT_TRUE(rig.ticks_go_on(50));
    for (int i = 0; i < 20; ++i) rig.raise_on_controller("alarm_" + std::to_string(i));
    EXPECT_TRUE(rig.ticks_go_on(50));
    EXPECT_EQ(push.stats().sent, 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(PushCommand, RecordsTheEventInItsEnvironment) {
    test::TempDir dir;
    const std::string conf = dir.file("tarnovit.conf"), out = dir.file("env.txt");
    write_script(conf, "[notify]\n", 0600);
    write_script(dir.file("record"), "#!/bin/sh\nenv | grep ^TARNOVIT_EVENT_ | sort > " + out + "\n");
    notify::PushConfig cfg;
    cfg.command = dir.file("record");
    Told told;
    notify::Push push(cfg, conf, told.fn());
    notify::Event e = sample();
    e.text = "бак 88.5; $(touch " + dir.file("injected") + ") `x` \"q\"";
    push.raise(e);
    ASSERT_TRUE(wait_until([&] { return push.idle() && std::filesystem::exists(out); }));
    const std::string env = read_all(out);
    EXPECT_NE(env.find("TARNOVIT_EVENT_KIND=stop_tank\n"), std::string::npos) << env;
    EXPECT_NE(env.find("TARNOVIT_EVENT_LEVEL=alarm\n"), std::string::npos) << env;
    EXPECT_NE(env.find("TARNOVIT_EVENT_TEXT=" + e.text + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("TARNOVIT_EVENT_VALUES={\"бак\":\"88.5\",\"причина\":\"бак 88.5 > 88\\r\\n\"}"), std::string::npos) << env;
    EXPECT_NE(env.find("TARNOVIT_EVENT_TIME=20"), std::string::npos) << env;
    EXPECT_FALSE(std::filesystem::exists(dir.file("injected")));  // no shell saw the text
    EXPECT_TRUE(told.get().empty());
}

TEST(PushCommand, AHangingCommandIsKilledAndAnUntrustedOneNeverRuns) {
    test::TempDir dir;
    const std::string conf = dir.file("tarnovit.conf");
    write_script(conf, "[notify]\n", 0600);
    write_script(dir.file("hang"), "#!/bin/sh\nsleep 300\n");
    write_script(dir.file("open"), "#!/bin/sh\ntouch " + dir.file("ran") + "\n", 0777);
    ::chmod(dir.file("open").c_str(), 0777);  // whatever the umask
    {
        notify::PushConfig cfg;
        cfg.command = dir.file("hang");
        cfg.timeout_s = 1;
        Told told;
        notify::Push push(cfg, conf, told.fn());
        test::TickRig rig(&push);
        rig.raise_on_controller("stop_tank");
        EXPECT_TRUE(rig.ticks_go_on(50));
        ASSERT_TRUE(wait_until([&] { return !told.get().empty(); }));
        EXPECT_EQ(told.get().at(0), "Оповещение: команда оповещения не работает: " + dir.file("hang") + " не закончилась за 1 с");
    }
    notify::PushConfig cfg;
    cfg.command = dir.file("open");
    Told told;
    notify::Push push(cfg, conf, told.fn());
    push.raise(sample());
    ASSERT_TRUE(wait_until([&] { return !told.get().empty(); }));
    EXPECT_NE(told.get().at(0).find(dir.file("open")), std::string::npos) << told.get().at(0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

TEST(PushCommand, TheMailExampleSendsTheEvent) {
    LoopbackServer smtp(LoopbackServer::Mode::Smtp);
    test::TempDir dir;
    const std::string conf = dir.file("tarnovit.conf");
    write_script(conf, "[notify]\n", 0600);
    std::filesystem::copy_file(TARNOVIT_SOURCE_DIR "/examples/notify-mail", dir.file("notify-mail"));
    ::chmod(dir.file("notify-mail").c_str(), 0700);
    ::setenv("TARNOVIT_MAIL_URL", ("smtp://127.0.0.1:" + std::to_string(smtp.port())).c_str(), 1);
    ::setenv("TARNOVIT_MAIL_FROM", "column@example.org", 1);
    ::setenv("TARNOVIT_MAIL_TO", "distiller@example.org", 1);
    notify::PushConfig cfg;
    cfg.command = dir.file("notify-mail");
    Told told;
    notify::Push push(cfg, conf, told.fn());
    push.raise(sample());
    ASSERT_TRUE(smtp.wait_for(1));
    ASSERT_TRUE(wait_until([&] { return push.idle(); }));
    EXPECT_EQ(push.stats().sent, 1) << (told.get().empty() ? "" : told.get().front());
    const auto mail = smtp.requests().at(0);
    EXPECT_NE(mail.headers.find("MAIL FROM:<column@example.org>"), std::string::npos) << mail.headers;
    EXPECT_NE(mail.headers.find("RCPT TO:<distiller@example.org>"), std::string::npos) << mail.headers;
    EXPECT_NE(mail.body.find("Subject: =?UTF-8?B?"), std::string::npos) << mail.body;
    EXPECT_NE(mail.body.find(sample().text), std::string::npos) << mail.body;
    ::unsetenv("TARNOVIT_MAIL_URL");
}
