#include "acquisition/LogReader.h"
#include "acquisition/MemoryLogFileOps.h"
#include "core/TickError.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <sys/stat.h>

using namespace tarnovit;
using namespace tarnovit::acquisition;
using tarnovit::test::TempDir;
using tarnovit::test::write_file;

struct LastLineCase {
    const char* label;
    std::string bytes;
    std::string last;
};

TEST(LogReader, LastLineUnderTheTerminatorRules) {
    const std::string long_head(kLastLineBound * 3, 'x');
    const LastLineCase cases[] = {
        {"CR LF", "a\r\nb\r\nlast", "last"},
        {"CR alone", "a\rb\rlast", "last"},
        {"LF alone is no line end", "a\nb\nlast", "a\nb\nlast"},
        {"final CR LF", "a\r\nlast\r\n", "last"},
        {"final CR", "a\rlast\r", "last"},
        {"empty line at the end", "a\r\n\r\n", ""},
        {"empty file", "", ""},
        {"one line, no terminator", "only", "only"},
        {"only a terminator", "\r\n", ""},
        {"mixed LF inside CR LF lines", "a\r\nx\ny\r\n", "x\ny"},
        {"tabs kept", "a\r\n12:00:00\t78.1\t\r\n", "12:00:00\t78.1\t"},
        {"larger than the bound, short last line", long_head + "\r\n12:00:01 short\r\n", "12:00:01 short"},
        {"last line longer than the bound", "a\r\n" + long_head, ""},
        {"last line exactly at the bound", "a\r\n" + std::string(kLastLineBound, 'y') + "\r\n",
         std::string(kLastLineBound, 'y')},
        {"whole file one long line over the bound", long_head, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(dir.file("keeper.log"), c.bytes);
        EXPECT_EQ(read_last_line(dir.file("keeper.log")), c.last);
        // The same bytes in memory read the same.
        MemoryLogFileOps memory;
        memory.append("keeper.log", c.bytes);
        EXPECT_EQ(read_last_line(memory, "keeper.log"), c.last);
    }
}

TEST(LogReader, AGrowingLogInMemoryReadsAsTheFileOnDisk) {
    // A log written in pieces of every size, long lines among short ones: after each piece the
    // log in memory, which holds only its end, gives the last line the file on disk gives.
    TempDir dir;
    const std::string path = dir.file("keeper.log");
    write_file(path, "");
    MemoryLogFileOps memory;
    memory.create(path);
    std::mt19937 rng(29);
    std::uint64_t written = 0;
    for (int i = 0; i < 400; ++i) {
        std::string piece;
        const int kind = static_cast<int>(rng() % 10);
        const std::size_t n = kind == 0 ? kLastLineBound + rng() % 64 : kind == 1 ? rng() % 9000 : rng() % 80;
        for (std::size_t k = 0; k < n; ++k) piece += static_cast<char>('a' + rng() % 26);
        piece += rng() % 4 == 0 ? "\r" : "\r\n";
        write_file(path, piece, true);
        memory.append(path, piece);
        written += piece.size();
        ASSERT_EQ(read_last_line(memory, path), read_last_line(path)) << "piece " << i;
    }
    ASSERT_GT(written, 8 * kLastLineBound);  // well past what the memory holds

    // What is no longer held is never made up: a read of it fails.
    int fd = -1;
    ASSERT_EQ(memory.open_read(path, fd), 0);
    LogFileInfo info;
    ASSERT_EQ(memory.info(fd, info), 0);
    EXPECT_EQ(info.size, written);
    char byte = 0;
    std::size_t got = 0;
    EXPECT_EQ(memory.read_at(fd, &byte, 1, 0, got), EIO);
    EXPECT_EQ(memory.read_at(fd, &byte, 1, written, got), 0);
    EXPECT_EQ(got, 0u);
    memory.close(fd);
}

TEST(LogReader, ChunkBordersDoNotMatter) {
    // Last line ends on every position around the 4 KiB chunk border.
    TempDir dir;
    for (std::size_t n = 4090; n <= 4100; ++n) {
        std::string last(n, 'z');
        write_file(dir.file("k.log"), "head\r\n" + last + "\r\n");
        EXPECT_EQ(read_last_line(dir.file("k.log")), last) << n;
        write_file(dir.file("k.log"), std::string(n, 'h') + "\r\nend");
        EXPECT_EQ(read_last_line(dir.file("k.log")), "end") << n;
    }
}

TEST(LogReader, FailuresNameThePathAndNeverBlock) {
    TempDir dir;
    struct Case {
        const char* label;
        std::string path;
    } cases[] = {
        {"missing file", dir.file("missing.log")},
        {"directory", dir.path().string()},
        {"FIFO without writer", dir.file("fifo.log")},
        {"empty path", ""},
    };
    ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            read_last_line(c.path);
            ADD_FAILURE() << "no error";
        } catch (const TickError& e) {
            if (!c.path.empty()) { EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what(); }
        }
    }
    // A log the memory does not hold fails as a missing file does, with the same text.
    MemoryLogFileOps memory;
    memory.create(dir.file("other.log"));
    for (const std::string& path : {dir.file("missing.log"), std::string()}) {
        std::string on_disk;
        try {
            read_last_line(path);
        } catch (const LogReadError& e) {
            on_disk = e.what();
        }
        try {
            read_last_line(memory, path);
            ADD_FAILURE() << "no error for \"" << path << "\"";
        } catch (const LogReadError& e) {
            EXPECT_EQ(e.what(), on_disk);
        }
    }
}

TEST(LogFields, CutByTheLayoutAndTrimOnlySpaces) {
    const std::string line = "12:00:01      78.1      76.5      60.2      25.0      20.1 trailing";
    EXPECT_EQ(reading_time(line), "12:00:01");
    EXPECT_EQ(sensor_column(line, 1), "78.1");
    EXPECT_EQ(sensor_column(line, 2), "76.5");
    EXPECT_EQ(sensor_column(line, 3), "60.2");
    EXPECT_EQ(sensor_column(line, 4), "25.0");
    EXPECT_EQ(sensor_column(line, 5), "20.1");

    const std::string thirty = line.substr(0, 30);  // columns 1 and 2 whole, 3 empty
    EXPECT_EQ(sensor_column(thirty, 2), "76.5");
    EXPECT_EQ(sensor_column(thirty, 3), "");
    EXPECT_EQ(sensor_column(line.substr(0, 37), 3), "60.");
    EXPECT_EQ(sensor_column(thirty, 4), "");
    EXPECT_EQ(sensor_column(thirty, 5), "");

    EXPECT_EQ(sensor_column("12:00:01 \t\t78.1\t\t", 1), "\t\t78.1\t\t");
    EXPECT_EQ(reading_time(" 12:00 "), "12:00");
    EXPECT_EQ(reading_time(""), "");
}
