// The events that come from around the controller's library, each raised once with its values:
// the remote stop through the controller's own thread, the journal and the trace file that stop
// writing. (The library's events are in the scenarios beside this file.)

#include "app/Trace.h"
#include "core/FinalStop.h"
#include "host/RemoteStopper.h"
#include "journal/Writer.h"
#include "notify/Config.h"
#include "notify/Sources.h"
#include "tests/notify/TickRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnovit;

namespace {

// Collects events under a lock, since a rig's detector raises them on the controller's thread
// while the test reads on its own. of() hands out copies, so a test checks them without holding
// the lock.
struct Events : notify::EventSink {
    std::mutex mu;
    std::vector<notify::Event> list;
    void raise(const notify::Event& e) override {
        std::lock_guard lock(mu);
        list.push_back(e);
    }
    std::vector<notify::Event> of(const std::string& kind) {
        std::lock_guard lock(mu);
        std::vector<notify::Event> out;
        for (const auto& e : list)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

} // namespace

TEST(AlarmEvents, RemoteStopIsANoticeNamingWhoAsked) {
    Events events;
    // The rig's constructor has already started a run, so there is something to stop. It is
    // declared after events and so destroyed first: its thread is stopped before the sink goes.
    test::TickRig rig(&events);
    host::RemoteStopper stopper(rig.t->poster());
    stopper.request_stop("MQTT");
    // The empty call is a barrier: the stop was posted to the controller's thread, and the events
    // are read only once this later call has run there.
    rig.t->run_sync([](Controller&) {});
    const auto stops = events.of("stop_remote");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].level, notify::Level::Notice);
    EXPECT_EQ(stops[0].text, "Система остановлена командой по сети (MQTT)");
    ASSERT_NE(stops[0].value("источник"), nullptr);
    EXPECT_EQ(*stops[0].value("источник"), "MQTT");
    EXPECT_TRUE(events.of("stop_operator").empty());
}

TEST(AlarmEvents, JournalAndTraceFailuresAreToldOncePerChange) {
    test::TempDir dir;
    // A plain file where the journal's path needs a directory: nothing can be created beneath it,
    // whatever rights the test runs with.
    std::ofstream(dir.file("blocker")) << "x";
    Events events;
    notify::EventDetector detector;
    detector.add_sink(&events);
    std::vector<std::string> stderr_lines;
    {
        // The results are checked only after this scope has destroyed the writer. Both puts meet
        // the same obstacle, and one event and one line are expected for the two.
        journal::Writer writer({dir.file("blocker") + "/journal", 0, 0});
        notify::watch_journal(writer, detector, [&](const std::string& why) { stderr_lines.push_back(why); });
        journal::Record r;
        r.wall_ms = 1'766'000'000'000;
        writer.put(r);
        writer.put(r);
    }
    const auto journal = events.of("journal_failed");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].level, notify::Level::Notice);
    EXPECT_EQ(stderr_lines.size(), 1u);
    EXPECT_NE(journal[0].text.find("Журнал не пишется: журнал: каталог"), std::string::npos) << journal[0].text;

    // /dev/full takes the open and refuses every write.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    SimClock clock;
    const Controller* none = nullptr;
    app::JsonTrace trace(full, clock, none);
    trace.on_error = notify::trace_failures(detector);
    // Three failing writes, one event expected: the report marks the change to failing, not each
    // write.
    for (int i = 0; i < 3; ++i) trace.on_launch("/opt/logger/start", true);
    std::fclose(full);
    const auto traces = events.of("trace_failed");
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].text, "Трасса не пишется: ошибка записи: No space left on device");
}

TEST(AlarmEvents, TheProgramsFinalStopIsAnAlarmOnlyDuringARun) {
    test::TempDir dir;
    SimClock clock;
    test::Doubles fakes;
    Events events;
    notify::EventDetector detector;
    detector.add_sink(&events);
    // The controller takes the detector as its observer when it is built, and the detector needs
    // the finished controller, so attach() comes second.
    Controller c(fakes.services(&clock, &detector));
    detector.attach(&c);
    c.create();
    // As the program's shutdown runs it: one event of its own.
    c.external_event([&] { final_stop(c, "Программа закрыта"); });  // nothing ran: nothing stopped
    EXPECT_TRUE(events.of("stop").empty());
    // From here a run is on, and the same call that raised nothing above must now raise one alarm,
    // its text a fixed heading followed by the given reason.
    c.click("Start_sys_button");
    c.external_event([&] { final_stop(c, "Программа закрыта: SIGTERM"); });
    const auto stops = events.of("stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].level, notify::Level::Alarm);
    EXPECT_EQ(stops[0].text, "СИСТЕМА ОСТАНОВЛЕНА: Программа закрыта: SIGTERM");
}

TEST(AlarmConfig, WrongValuesTakeTheirDefaultsAndAreTold) {
    struct Case {
        const char* text;
        const char* problem;  // part of the one problem told; "" for none
    };
    // Each wrong case spoils one key and leaves the rest unset, so one problem is expected and the
    // same defaults can be checked every time. The first case is valid throughout: volume 0 is the
    // edge of its range and must be kept, not taken for unset.
    const Case cases[] = {
        {"[alarm]\ntank_margin = 2.5\nvolume = 0\n", ""},
        {"[alarm]\nvolume = 150\n", "alarm.volume = 150 вне диапазона 0..100, взято 80"},
        {"[alarm]\ntank_margin = два\n", "alarm.tank_margin = \"два\": ожидается число"},
        {"[alarm]\ntank_margin = -1\n", "alarm.tank_margin = -1 вне диапазона 0..100, предупреждение о баке выключено"},
        {"[alarm]\nfile = /nonexistent/alarm.wav\n", "нет такого файла, звучит звук программы"},
        {"[notify]\ntimeout = 0\n", "notify.timeout = 0 вне диапазона 1..300, взято 10"},
        {"[notify]\nwebhook = https://example.org/botSECRET\n", "notify.webhook не читается"},
        {"[notify]\nwebhook_file = /nonexistent/hook\n", "веб-хук выключен"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        std::vector<settings::ConfError> errors;
        const auto conf = settings::TarnovitConf::parse(k.text, errors);
        std::vector<std::string> problems;
        const notify::AlarmConfig cfg = notify::alarm_config(conf, problems);
        if (*k.problem == 0) {
            // front() is not reached when the list is empty: the streamed part of a gtest check is
            // evaluated only when the check fails.
            EXPECT_TRUE(problems.empty()) << problems.front();
            EXPECT_EQ(cfg.detector.tank_margin, 2.5);
            EXPECT_EQ(cfg.sound.volume, 0);
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(k.problem), std::string::npos) << problems[0];
        EXPECT_EQ(cfg.sound.volume, 80);
        // The margin has no default number: a wrong one leaves it unset, which switches the tank
        // warning off.
        EXPECT_FALSE(cfg.detector.tank_margin.has_value());
        EXPECT_TRUE(cfg.sound.file.empty());
        EXPECT_EQ(cfg.push.timeout_s, 10);
        EXPECT_TRUE(cfg.push.webhook.empty());
    }
}

// The web hook's address (a secret) comes from a file of its own, readable by its owner only.
TEST(AlarmConfig, TheWebHookAddressIsReadFromAnOwnerOnlyFile) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, and dir is
    // copied from it only afterwards.
    char dir_template[] = "/tmp/hook-conf-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, file = dir + "/hook";
    // Blanks around the address and a second line, to show that only the first line counts,
    // trimmed.
    std::ofstream(file) << "  https://api.example.org/botSECRET/sendMessage \nsecond line\n";
    const auto config = [&] {
        std::vector<settings::ConfError> errors;
        const auto conf = settings::TarnovitConf::parse("[notify]\nwebhook_file = " + file + "\n", errors);
        std::vector<std::string> problems;
        const notify::AlarmConfig cfg = notify::alarm_config(conf, problems);
        return std::make_pair(cfg.push.webhook, problems);
    };
    ::chmod(file.c_str(), 0644);
    auto [url, problems] = config();
    EXPECT_TRUE(url.empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("права 0644 слишком широки"), std::string::npos) << problems[0];
    // The refusal has to name the rights without quoting what the file holds.
    EXPECT_EQ(problems[0].find("SECRET"), std::string::npos) << "the secret was told";
    ::chmod(file.c_str(), 0600);
    std::tie(url, problems) = config();
    EXPECT_EQ(url, "https://api.example.org/botSECRET/sendMessage");
    EXPECT_TRUE(problems.empty()) << problems.front();
    std::filesystem::remove_all(dir);
}
