// A settings file another user can write is never read: put aside at the load and at the
// take-over, with its reason in the news, and the controller goes on with settings of its own.
#include "tests/settings/SettingsFixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace tarnovit::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> set_aside(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("zuduzad.log.refused-", 0) == 0) names.push_back(e.path().string());
    return names;
}

TEST(SettingsTrust, AFileOthersCanWriteIsPutAsideAtTheLoadAndTheDefaultsWritten) {
    for (const bool symlink : {false, true}) {
        SCOPED_TRACE(symlink ? "symlink" : "mode 0666");
        SettingsHarness h;
        const std::string planted = edited_file({{68, " 500 "}});
        if (symlink) {
            write_file(h.dir.file("elsewhere"), planted);
            fs::create_symlink(h.dir.file("elsewhere"), h.dir.file(h.path));
        } else {
            h.put(planted);
            ::chmod(h.dir.file(h.path).c_str(), 0666);
        }
        h.c->create();
        const std::string why = symlink ? "файл \"zuduzad.log\" - символическая ссылка"
                                        : "файл \"zuduzad.log\" доступен на запись группе или всем (права 0666)";
        EXPECT_NE(h.s().News.find("Файл настроек \"zuduzad.log\" отклонён: " + why + "; отложен как \"zuduzad.log.refused-"),
                  std::string::npos)
            << h.s().News;
        EXPECT_NE(h.s().News.find("Создан файл с настройками по умолчанию."), std::string::npos);
        EXPECT_NE(h.s().V[1].value, 500);  // nothing of it was taken
        ASSERT_EQ(set_aside(h.dir).size(), 1u);
        EXPECT_EQ(read_bytes(set_aside(h.dir)[0]), planted);
        EXPECT_EQ(h.file(), first_start_file());
        struct stat st {};
        ASSERT_EQ(::lstat(h.dir.file(h.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST(SettingsTrust, AnEditOthersCouldHaveWrittenIsNeverTakenOverAndTheStopLineStays) {
    SettingsHarness h;
    h.s().LogPath1 = h.dir.file("keeper.log");
    h.s().Ch_log = 0;
    h.started();
    // The stop line on pin 8, the system stopped: the line holds the heater off.
    h.s().role(OutputRole::SystemStop)[8] = true;
    h.c->click("Stop_sys_button");
    const std::vector<std::uint8_t> stopped = h.d1.written;
    // Another user's edit: the stop role unbound, a new threshold, the change flag set.
    h.put(edited_file({{1, " 1 "}, {68, " 500 "}}));
    ::chmod(h.dir.file(h.path).c_str(), 0666);
    const std::string notice = settings::settings_reread(*h.c);
    EXPECT_NE(notice.find("отклонён: файл \"zuduzad.log\" доступен на запись группе или всем (права 0666); отложен как"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("изменения извне не принимаются"), std::string::npos);
    EXPECT_NE(h.s().V[1].value, 500);
    EXPECT_TRUE(h.s().role(OutputRole::SystemStop)[8]);
    EXPECT_EQ(h.s().pin[7], "1");
    EXPECT_EQ(h.d1.written, stopped);
    EXPECT_EQ(set_aside(h.dir).size(), 1u);
    // The settings in use are the file's again, ours, with no take-over pending.
    struct stat st {};
    ASSERT_EQ(::stat(h.dir.file(h.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(h.file_lines()[1], " 0 ");
    EXPECT_EQ(settings::settings_reread(*h.c), "");
}

} // namespace
} // namespace tarnovit::test

namespace tarnovit::test {
namespace {

// A refused tarnovit.conf: "Старт системы" starts nothing, and the outputs keep the stop image.
TEST(SettingsTrust, ARefusedOwnSettingsFileRefusesTheStartAndKeepsTheStopImage) {
    SettingsHarness h;
    h.c->services().start_refused = "tarnovit.conf не прочитан: причина";
    h.s().role(OutputRole::SystemStop)[3] = true;
    h.c->create();
    const std::vector<std::uint8_t> before = h.d1.written;
    ASSERT_FALSE(before.empty());
    EXPECT_NE(h.s().News.find("Старт системы отклонён: tarnovit.conf не прочитан: причина"), std::string::npos);
    h.c->click("Start_sys_button");
    EXPECT_FALSE(h.c->timers().enabled(Timer::Tick));
    EXPECT_EQ(h.s().News, "Старт системы отклонён:\r\ntarnovit.conf не прочитан: причина");
    EXPECT_EQ(h.d1.written.back(), before.back());
    EXPECT_EQ(h.s().pin[2], "1");
    ASSERT_FALSE(h.rec.decisions.empty());
    EXPECT_EQ(h.rec.decisions.back().rule, "start_refused");
}

} // namespace
} // namespace tarnovit::test
