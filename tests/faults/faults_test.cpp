// Faults from outside: a log that changes under the reader, a huge line, a FIFO or directory in
// place of the log or the settings file. The controller reports and goes on; nothing blocks.
#include "acquisition/LogReader.h"
#include "core/TickError.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace tarnovit;
using tarnovit::test::Harness;
using tarnovit::test::write_file;

TEST(LogFaults, TruncatedOrReplacedWhileBeingReadGivesAWholeLineOrNothing) {
    tarnovit::test::TempDir dir;
    const std::string path = dir.file("keeper.log");
    const std::string a = "12:00:01      78.1      76.5", b = "12:00:02      88.2      77.7";
    std::string big;
    while (big.size() < 200000) big += a + "\r\n";
    write_file(path, big);
    std::atomic<bool> stop{false};
    // The writer truncates, rewrites and replaces the file (rename over it) as fast as it can.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 3 == 0) {
                write_file(path, "");
            } else if (i % 3 == 1) {
                write_file(path, big + b + "\r\n");
            } else {
                write_file(path + ".new", b + "\r\n" + a + "\r\n");
                std::filesystem::rename(path + ".new", path);
            }
        }
    });
    const std::set<std::string> valid = {"", a, b};
    int read = 0;
    for (; read < 3000; ++read) {
        std::string line;
        try {
            line = acquisition::read_last_line(path);
        } catch (const TickError&) {
            continue;  // the file was missing for an instant
        }
        // A partly written last line is taken as it is; it is always a prefix of a real line.
        bool ok = valid.count(line) || a.rfind(line, 0) == 0 || b.rfind(line, 0) == 0;
        EXPECT_TRUE(ok) << "\"" << line << "\"";
        if (!ok) break;
    }
    stop = true;
    writer.join();
}

TEST(LogFaults, AMegabyteLineIsABadReadingNotACrash) {
    Harness h;
    h.log({"78.1", "76.5"});
    h.started();
    h.tick();
    h.log_raw(std::string(1 << 20, '7') + "\r\n");
    h.tick();
    EXPECT_EQ(h.s().T[1], "");
    EXPECT_EQ(h.s().News, "Ошибка чтения температуры\r\nКлапан закрыт\r\nОтказ датчика: дефлегматор (пустое поле), 1 из 6");
    EXPECT_EQ(h.s().time_error, "1");
}

TEST(LogFaults, FifoOrDirectoryInPlaceOfTheLogDoesNotBlockTheTick) {
    Harness h;
    h.log({"78.1", "76.5"});
    h.started();
    h.tick();
    for (const char* kind : {"fifo", "dir"}) {
        SCOPED_TRACE(kind);
        const std::string p = h.dir.file(std::string("log-") + kind);
        if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        else std::filesystem::create_directory(p);
        h.s().LogPath1 = p;
        h.tick();  // returns: a FIFO without a writer would block a blocking open
        EXPECT_NE(h.s().News.find(p), std::string::npos) << h.s().News;
        EXPECT_EQ(h.s().T[1], "78.1");
        EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
    }
}

TEST(SettingsFaults, DirectoryInPlaceOfTheSettingsFileIsToldAndNothingIsLost) {
    Harness h;
    std::filesystem::create_directory(h.dir.file("zuduzad.log"));
    h.c->create();
    EXPECT_NE(h.s().News.find("zuduzad.log"), std::string::npos) << h.s().News;
    EXPECT_TRUE(std::filesystem::is_directory(h.dir.file("zuduzad.log")));
    EXPECT_EQ(h.s().V1_Tag, "1");  // the rest of the load ran
    EXPECT_TRUE(h.s().Auto);
    h.c->click("OK");  // the save cannot replace a directory: told, the directory stays
    EXPECT_TRUE(std::filesystem::is_directory(h.dir.file("zuduzad.log")));
    EXPECT_NE(h.s().News, "Файл настроек сохранен");
    h.log({"78.1", "76.5"});
    h.c->click("Start_sys_button");
    h.tick();  // the re-read tells once and the tick goes on
    EXPECT_TRUE(h.s().timer[Timer::Tick].enabled);
    EXPECT_EQ(h.s().T[1], "78.1");
}
