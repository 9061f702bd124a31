// The logger watchdog: the staleness count, one restart, then the stop.
#include "acquisition/PosixLauncher.h"
#include "acquisition/StartTrust.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnovit;
using tarnovit::test::Harness;
using tarnovit::test::log_line;
using tarnovit::test::write_file;

namespace {

struct Watched : Harness {
    Watched() {
        s().Path = "/opt/logger/start";
        log({"78.0", "76.0"});
        started();
        s().liquid = false;
        tick();  // the first reading: a good tick
    }
    void stale_tick() { tick(); }  // the log does not move
    void good_tick() {
        log({"78.0", "76.0"});
        tick();
    }
    bool running() { return s().timer[Timer::Tick].enabled; }
};

} // namespace

TEST(Watchdog, SixthBadTickRestartsTwelfthStops) {
    Watched h;
    for (int i = 1; i <= 5; ++i) h.stale_tick();
    EXPECT_EQ(h.s().time_error, "5");
    EXPECT_TRUE(h.launcher.launched.empty());
    h.stale_tick();  // 6th
    EXPECT_EQ(h.launcher.launched, std::vector<std::string>{"/opt/logger/start"});
    EXPECT_EQ(h.s().time_error, "0");
    EXPECT_EQ(h.s().Ch_log_Tag, "1");
    for (int i = 7; i <= 11; ++i) h.stale_tick();
    EXPECT_TRUE(h.running());
    h.stale_tick();  // 12th
    EXPECT_FALSE(h.running());
    EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\nВ логе темп-кипера не меняется время показаний");
    EXPECT_EQ(h.launcher.launched.size(), 1u);
    EXPECT_EQ(h.s().Ch_log_Tag, "0");
}

TEST(Watchdog, AGoodTickInBetweenForgetsTheRestart) {
    Watched h;
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    ASSERT_EQ(h.launcher.launched.size(), 1u);
    h.good_tick();
    EXPECT_EQ(h.s().Ch_log_Tag, "0");
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    EXPECT_EQ(h.launcher.launched.size(), 2u);
    EXPECT_TRUE(h.running());
}

TEST(Watchdog, ZeroToleranceRestartsOnTheFirstBadTickAndStopsOnTheSecond) {
    Watched h;
    h.s().time_error_def = "0";
    h.stale_tick();
    EXPECT_EQ(h.launcher.launched.size(), 1u);
    h.stale_tick();
    EXPECT_FALSE(h.running());
}

TEST(Watchdog, UncheckedCountsWithoutEnd) {
    Watched h;
    h.c->click("Ch_log");
    for (int i = 1; i <= 30; ++i) h.stale_tick();
    EXPECT_EQ(h.s().time_error, "30");
    EXPECT_TRUE(h.running());
    EXPECT_TRUE(h.launcher.launched.empty());
}

TEST(Watchdog, ActiveRowAtZeroMakesEveryTickBadInactiveRowIsNotLookedAt) {
    Watched h;
    for (int i = 0; i < 3; ++i) {
        h.log({"0.0", "76.0"});
        h.tick();
    }
    EXPECT_EQ(h.s().time_error, "3");

    Watched k;
    k.c->click("opstop(2)");  // dephlegmator row inactive
    for (int i = 0; i < 3; ++i) {
        k.log({"0.0", "76.0"});
        k.tick();
    }
    EXPECT_EQ(k.s().time_error, "0");
}

TEST(Watchdog, PaddingOnlyDifferencesCompareEqual) {
    Watched h;
    const std::string cols = log_line("", {"78.0", "76.0"}).substr(8);
    h.log_raw("12:00:9 " + cols + "\r\n");
    h.tick();
    ASSERT_EQ(h.s().time_error, "0");
    h.log_raw(" 12:00:9" + cols + "\r\n");
    h.tick();
    EXPECT_EQ(h.s().time_log2, "12:00:9");
    EXPECT_EQ(h.s().time_error, "1");
}

// A log that cannot be read is a bad tick and a read error of every active row. A missing log
// gets the restart, then the stop after the next run (a logger started afresh may create it);
// a path that stays unreadable after the restart (a directory, a FIFO, no permission) stops at
// the first tick after it. Every tick's news names the read failure, and so does the stop.
TEST(Watchdog, UnreadableLogRestartsThenStops) {
    struct Case {
        const char* label;
        void (*spoil)(Watched&);
        int stop_at;  // the bad tick that stops
    } cases[] = {
        {"removed", [](Watched& h) { std::filesystem::remove(h.s().LogPath1); }, 12},
        {"a directory in its place",
         [](Watched& h) {
             std::filesystem::remove(h.s().LogPath1);
             std::filesystem::create_directory(h.s().LogPath1);
         },
         7},
        {"a FIFO in its place",
         [](Watched& h) {
             std::filesystem::remove(h.s().LogPath1);
             ASSERT_EQ(::mkfifo(h.s().LogPath1.c_str(), 0600), 0);
         },
         7},
        {"path changed to a missing file", [](Watched& h) { h.s().LogPath1 = h.dir.file("none.log"); }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Watched h;
        h.s().role(OutputRole::ValveOpen)[1] = true;
        h.s().role(OutputRole::SystemStop)[3] = true;
        h.s().liquid = true;
        h.good_tick();
        ASSERT_EQ(h.last_byte() & 1, 1);  // the valve is open
        c.spoil(h);
        h.tick();
        EXPECT_EQ(h.s().readings.row[1], ReadingState::Failed);
        EXPECT_EQ(h.s().readings.failure[1], "лог не читается");
        EXPECT_EQ(h.last_byte() & 1, 0);  // the read check closed the valve at the first such tick
        for (int i = 2; i <= 5; ++i) h.tick();
        EXPECT_EQ(h.s().time_error, "5");
        EXPECT_NE(h.s().News.find(h.s().LogPath1), std::string::npos) << h.s().News;
        EXPECT_NE(h.s().News.find("Лог не читается: 5 из 6"), std::string::npos) << h.s().News;
        EXPECT_TRUE(h.launcher.launched.empty());
        h.tick();  // 6th
        EXPECT_EQ(h.launcher.launched.size(), 1u);
        for (int i = 7; i < c.stop_at; ++i) h.tick();
        EXPECT_TRUE(h.running());
        h.tick();
        EXPECT_FALSE(h.running());
        EXPECT_EQ(h.s().News, "СИСТЕМА ОСТАНОВЛЕНА\r\n" + h.s().readings.log_error);
        EXPECT_NE(h.s().readings.log_error.find(h.s().LogPath1), std::string::npos);
        EXPECT_EQ(h.last_byte() & 0b101, 0b100) << "the stop image: valve closed, stop line high";
    }
}

TEST(Watchdog, UnreadableLogWithTheWatchdogOffCountsWithoutEnd) {
    Watched h;
    h.c->click("Ch_log");
    h.s().LogPath1 = h.dir.file("none.log");
    for (int i = 1; i <= 30; ++i) h.tick();
    EXPECT_EQ(h.s().time_error, "30");
    EXPECT_TRUE(h.running());
}

TEST(Watchdog, ALogBackWithANewTimeIsAGoodTick) {
    Watched h;
    const std::string path = h.s().LogPath1;
    h.s().LogPath1 = h.dir.file("none.log");
    for (int i = 1; i <= 3; ++i) h.tick();
    ASSERT_EQ(h.s().time_error, "3");
    h.s().LogPath1 = path;
    h.good_tick();
    EXPECT_EQ(h.s().time_error, "0");
}

// A restart that cannot happen cannot help: the stop comes with it, naming why; the reason
// stays in the watchdog's view until a good tick.
TEST(Watchdog, PathThatCannotBeStartedStopsAtOnceNamingWhy) {
    Watched h;
    h.s().role(OutputRole::SystemStop)[3] = true;
    h.launcher.working = false;
    for (int i = 1; i <= 5; ++i) h.stale_tick();
    EXPECT_NE(h.s().News.find("Лог не обновляется: 5 из 6"), std::string::npos) << h.s().News;
    h.stale_tick();
    EXPECT_FALSE(h.running());
    EXPECT_EQ(h.s().News.rfind("СИСТЕМА ОСТАНОВЛЕНА\r\nВ логе темп-кипера не меняется время показаний\r\n"
                               "Перезапуск логгера не удался: ",
                               0),
              0u)
        << h.s().News;
    EXPECT_NE(h.s().News.find("/opt/logger/start"), std::string::npos) << h.s().News;
    EXPECT_NE(h.s().watchdog.refused.find("/opt/logger/start"), std::string::npos);
    EXPECT_EQ(h.last_byte() & 0b101, 0b100) << "the stop image";
    h.c->click("Start_sys_button");
    EXPECT_FALSE(h.s().watchdog.refused.empty());
    h.good_tick();
    EXPECT_TRUE(h.s().watchdog.refused.empty());
    EXPECT_TRUE(h.s().watchdog.line.empty());
}

TEST(Watchdog, FirstTickComparesWithAnEmptyPreviousTime) {
    Harness h;
    h.log({"78.0", "76.0"});
    h.started();
    ASSERT_EQ(h.s().time_log1, "");
    h.tick();
    EXPECT_EQ(h.s().time_error, "0");
    EXPECT_EQ(h.s().time_log1, h.s().time_log2);
}

namespace {

constexpr uid_t kNoAccount = 12345;

// Makes `path`, created by us, a file that is not the controller user's own, and gives that
// user: another user than us, or as root, whose files every user trusts, the file goes to
// another user instead.
uid_t not_the_users(const std::string& path) {
    const uid_t me = ::geteuid();
    if (me != 0) return me + 1;
    EXPECT_EQ(::chown(path.c_str(), kNoAccount, static_cast<gid_t>(-1)), 0);
    return me;
}

struct StartFiles {
    std::string settings, program;
    explicit StartFiles(const test::TempDir& dir)
        : settings(dir.file("zuduzad.log")), program(dir.file("start-logger.sh")) {
        write_file(settings, "settings\r\n");
        write_file(program, "#!/bin/sh\nexit 0\n");
        EXPECT_EQ(::chmod(settings.c_str(), 0644), 0);
        EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
    }
};

} // namespace

// The start check judges, for the user the controller runs as, the settings file that names the
// program and then the program itself (as the launcher opens it). Each row makes a file that is
// not that user's own by choosing the user, so the table runs as any user.
TEST(Watchdog, StartCheckJudgesTheFilesForTheControllersUser) {
    enum class File { Settings, Program };
    struct Case {
        const char* label;
        File file;
        mode_t mode;
        bool others;          // the file is not the controller user's
        bool symlink;
        const char* refusal;  // in the reason, after the file's name; nullptr: started
    };
    const Case cases[] = {
        {"our settings file and program", File::Settings, 0644, false, false, nullptr},
        {"settings file writable by all", File::Settings, 0646, false, false,
         "доступен на запись группе или всем (права 0646)"},
        {"settings file of another user", File::Settings, 0644, true, false, "принадлежит другому пользователю"},
        {"settings file is a symlink", File::Settings, 0644, false, true, "символическая ссылка"},
        {"program writable by all", File::Program, 0757, false, false,
         "доступен на запись группе или всем (права 0757)"},
        {"program of another user", File::Program, 0755, true, false, "принадлежит другому пользователю"},
        {"program is a symlink", File::Program, 0755, false, true, "символическая ссылка"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        test::TempDir dir;
        StartFiles files(dir);
        const std::string& judged = k.file == File::Settings ? files.settings : files.program;
        ASSERT_EQ(::chmod(judged.c_str(), k.mode), 0);
        const uid_t user = k.others ? not_the_users(judged) : ::geteuid();
        if (k.symlink) {
            std::filesystem::rename(judged, judged + ".real");
            std::filesystem::create_symlink(judged + ".real", judged);
        }
        // What the watchdog does before a restart: the settings file, then the launch.
        std::string why = acquisition::refused_start(files.settings, files.program, user);
        const bool started = why.empty() && acquisition::PosixLauncher(user).launch(files.program, why);
        EXPECT_EQ(started, k.refusal == nullptr) << why;
        if (!k.refusal) continue;
        EXPECT_NE(why.find("отклонён: файл \"" + judged + "\""), std::string::npos) << why;
        EXPECT_NE(why.find(k.refusal), std::string::npos) << why;
    }
}

// The watchdog judges for the user the services give: a refused start stops the system at once.
TEST(Watchdog, StartRefusedForTheServicesUserStops) {
    Watched h;
    StartFiles files(h.dir);
    const uid_t user = not_the_users(files.program);
    acquisition::PosixLauncher launcher(user);
    h.c->services().user = user;
    h.c->services().launcher = &launcher;
    h.s().Path = files.program;
    h.s().role(OutputRole::SystemStop)[3] = true;
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    EXPECT_NE(h.s().watchdog.refused.find("принадлежит другому пользователю"), std::string::npos)
        << h.s().watchdog.refused;
    EXPECT_FALSE(h.running());
    EXPECT_EQ(h.last_byte() & 0b101, 0b100) << "the stop image";
}

// And a program of the services' user is started: as root it is given to another user, whom the
// services name, so the check cannot be judging for the user the test runs as.
TEST(Watchdog, StartTrustsTheServicesUsersOwnProgram) {
    Watched h;
    StartFiles files(h.dir);
    uid_t user = ::geteuid();
    if (user == 0) {
        ASSERT_EQ(::chown(files.program.c_str(), kNoAccount, static_cast<gid_t>(-1)), 0);
        user = kNoAccount;
    }
    acquisition::PosixLauncher launcher(user);
    h.c->services().user = user;
    h.c->services().launcher = &launcher;
    h.s().Path = files.program;
    for (int i = 1; i <= 6; ++i) h.stale_tick();
    EXPECT_TRUE(h.s().watchdog.refused.empty()) << h.s().watchdog.refused;
    EXPECT_EQ(h.s().Ch_log_Tag, "1") << "restarted";
    EXPECT_TRUE(h.running());
}
