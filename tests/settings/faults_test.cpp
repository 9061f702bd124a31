// A save that fails or is cut short, and a file that is there but cannot be read: the settings
// file on disk stays whole, and the operator is told.
#include "tests/settings/SettingsFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::test {
namespace {

using Step = FaultyFileOps::Step;

bool tells_not_saved(const std::string& news) {
    return news.find("Файл настроек \"zuduzad.log\" не сохранен") != std::string::npos;
}

struct Faults : SettingsHarness {
    FaultyFileOps ops;
    std::string old;

    Faults() {
        c->create();  // the first-start file
        old = file();
        c->services().settings_file_ops = &ops;
        s().peregrev_def = "33";
    }
    bool tmp_left() const { return std::filesystem::exists(dir.file(path + ".tmp")); }
};

TEST(SettingsSaveFaults, AFailingStepLeavesTheOldFileAndTellsTheOperator) {
    struct Case {
        Step step;
        int err;
        const char* reason;
    } cases[] = {
        {Step::Create, EACCES, "не создается временный файл \"zuduzad.log.tmp\" (Permission denied)"},
        {Step::Write, ENOSPC, "ошибка записи (No space left on device)"},
        {Step::Sync, EIO, "ошибка сброса на диск (Input/output error)"},
        {Step::Close, EIO, "ошибка закрытия (Input/output error)"},
        {Step::Rename, EBUSY, "файл не заменяется (Device or resource busy)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        Faults h;
        h.ops.fail = k.step;
        h.ops.err = k.err;
        h.ops.write_budget = 100;
        h.c->click("OK");
        EXPECT_EQ(h.file(), h.old);
        EXPECT_FALSE(h.tmp_left());
        EXPECT_TRUE(tells_not_saved(h.s().News)) << h.s().News;
        EXPECT_NE(h.s().News.find(k.reason), std::string::npos) << h.s().News;

        h.ops.fail = Step::None;  // the next save works again
        h.c->click("OK");
        EXPECT_EQ(h.file_lines()[96], "33");
        EXPECT_EQ(h.s().News, "Файл настроек сохранен");
    }
}

TEST(SettingsSaveFaults, KilledAtAnyStepTheOldFileStaysWhole) {
    for (Step step : {Step::Create, Step::Sync, Step::Close, Step::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        Faults h;
        h.ops.fail = step;
        h.ops.kill = true;
        EXPECT_THROW(settings::settings_save(*h.c), Killed);
        EXPECT_EQ(h.file(), h.old);
        // The next run saves over whatever the killed one left behind.
        h.ops.fail = Step::None;
        h.c->click("OK");
        EXPECT_EQ(h.file_lines()[96], "33");
        EXPECT_FALSE(h.tmp_left());
    }
}

// The write fails, or the process dies, after every possible number of bytes of the new file:
// the settings file is the old one, whole, until the new one is whole.
TEST(SettingsSaveFaults, CutAtEveryByteTheFileIsTheOldOrTheNewWhole) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "write fails");
        Faults h;
        std::vector<std::string> lines = split_lines(h.old);
        lines[96] = "33";
        std::string wanted;
        for (int n = 1; n <= 110; ++n) wanted += lines[n] + "\r\n";

        h.ops.fail = Step::Write;
        h.ops.kill = kill;
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            h.ops.write_budget = k;
            if (kill) {
                ASSERT_THROW(settings::settings_save(*h.c), Killed);
            } else {
                settings::settings_save(*h.c);
                ASSERT_TRUE(tells_not_saved(h.s().News)) << "at byte " << k;
                ASSERT_FALSE(h.tmp_left()) << "at byte " << k;
            }
            ASSERT_EQ(h.file(), h.old) << "at byte " << k;
        }
        h.ops.write_budget = wanted.size();
        settings::settings_save(*h.c);
        EXPECT_EQ(h.s().News, "Файл настроек сохранен");
        EXPECT_EQ(h.file(), wanted);
        EXPECT_FALSE(h.tmp_left());
    }
}

TEST(SettingsSaveFaults, AReadOnlyDirectoryLeavesTheOldFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only directory; the refused create is covered through FaultyFileOps";
    SettingsHarness h;
    std::filesystem::create_directory(h.dir.file("ro"));
    h.c->services().settings_path = "ro/zuduzad.log";
    h.c->create();
    const std::string old = read_bytes(h.dir.file("ro/zuduzad.log"));
    ASSERT_EQ(old, first_start_file());
    ::chmod(h.dir.file("ro").c_str(), 0555);
    h.s().peregrev_def = "33";
    h.c->click("OK");
    ::chmod(h.dir.file("ro").c_str(), 0755);
    EXPECT_EQ(read_bytes(h.dir.file("ro/zuduzad.log")), old);
    EXPECT_NE(h.s().News.find("не сохранен"), std::string::npos) << h.s().News;
    EXPECT_NE(h.s().News.find("Permission denied"), std::string::npos) << h.s().News;
}

// The load creates a file only where there is none; a file it cannot read is kept, the values
// stay as they are, and the rest of the load runs.
TEST(SettingsLoadFaults, AFileThatCannotBeReadIsNeverReplaced) {
    struct Case {
        const char* label;
        Step step;
        int err;
        const char* told;
    } cases[] = {
        {"no access", Step::OpenRead, EACCES, "не прочитан: Permission denied"},
        {"read error", Step::Read, EIO, "прочитан не полностью: ошибка чтения (Input/output error)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        SettingsHarness h;
        FaultyFileOps ops;
        ops.fail = k.step;
        ops.err = k.err;
        h.c->services().settings_file_ops = &ops;
        h.put(edited_file({{96, "33"}}));
        const std::string stored = h.file();
        h.s().time_error = "4";
        h.c->create();
        EXPECT_EQ(h.file(), stored);
        EXPECT_EQ(ops.creates, 0);
        EXPECT_EQ(h.s().peregrev_def, "60");
        EXPECT_EQ(h.s().News.rfind("Клапан закрыт\r\nФайл настроек \"zuduzad.log\" ", 0), 0u) << h.s().News;
        EXPECT_NE(h.s().News.find(k.told), std::string::npos) << h.s().News;
        EXPECT_TRUE(h.s().Auto);
        EXPECT_EQ(h.s().V1_Tag, "1");
        EXPECT_EQ(h.s().time_error, "0");
    }
}

TEST(SettingsLoadFaults, ADirectoryInPlaceOfTheFileIsLeftAlone) {
    SettingsHarness h;
    std::filesystem::create_directory(h.dir.file(h.path));
    h.c->create();
    EXPECT_TRUE(std::filesystem::is_directory(h.dir.file(h.path)));
    EXPECT_NE(h.s().News.find("не прочитан: не обычный файл\r\nИспользуются текущие настройки."), std::string::npos)
        << h.s().News;
}

TEST(SettingsLoadFaults, ADefaultFileThatCouldNotBeCreatedIsNotReportedAsCreated) {
    SettingsHarness h;
    FaultyFileOps ops;
    ops.fail = Step::Create;
    ops.err = EROFS;
    h.c->services().settings_file_ops = &ops;
    h.c->create();
    EXPECT_FALSE(std::filesystem::exists(h.dir.file(h.path)));
    EXPECT_EQ(h.s().News.find("Создан файл"), std::string::npos) << h.s().News;
    EXPECT_NE(h.s().News.find("Файл настроек не найден."), std::string::npos) << h.s().News;
    EXPECT_NE(h.s().News.find("Read-only file system"), std::string::npos) << h.s().News;
}

// A pin menu saves and then loads: the load reads the old file back, so the click is undone,
// and the operator must still see why.
TEST(SettingsLoadFaults, ASaveFailureJustBeforeALoadStaysInView) {
    Faults h;
    h.ops.fail = Step::Create;
    h.ops.err = EACCES;
    h.c->click("ps(1)");
    EXPECT_FALSE(h.s().role(OutputRole::ValveOpen)[1]);
    EXPECT_TRUE(tells_not_saved(h.s().News)) << h.s().News;
    EXPECT_NE(h.s().News.find("Файл настроек загружен."), std::string::npos) << h.s().News;
}

} // namespace
} // namespace tarnovit::test
