// The in-memory file layer gives the settings file exactly what the real file system gives it.
#include "settings/MemoryFileOps.h"
#include "tests/settings/SettingsFixture.h"

#include <filesystem>

namespace tarnovit::test {
namespace {

TEST(MemoryFileOps, FirstStartSaveLoadAndOutsideEditAsOnDisk) {
    std::string disk_file, disk_news;
    {
        SettingsHarness disk;
        disk.c->create();
        disk_file = disk.file();
        disk_news = disk.s().News;
    }
    SettingsHarness mem;
    settings::MemoryFileOps files;
    mem.c->services().settings_file_ops = &files;
    mem.c->create();
    EXPECT_EQ(files.files.at(mem.path), disk_file);
    EXPECT_EQ(mem.s().News, disk_news);
    EXPECT_FALSE(std::filesystem::exists(mem.dir.file(mem.path)));  // nothing reached the disk

    // An outside edit of line 1 and the tolerance line: the re-read takes it over.
    files.files[mem.path] = edited_file({{1, " 1 "}, {74, " 7 "}});
    mem.c->click("Start_sys_button");
    mem.tick();
    EXPECT_EQ(mem.s().Interval.value, 7);
    mem.c->change_scale("Interval", 5);  // saves
    EXPECT_EQ(split_lines(files.files.at(mem.path))[74], " 5 ");
    EXPECT_EQ(files.open_count(), 0u);
    EXPECT_EQ(files.files.size(), 1u);  // the save's temporary file was renamed over it
}

TEST(MemoryFileOps, DescriptorsBehaveAsPosixOnes) {
    settings::MemoryFileOps ops;
    int fd = -1, w = -1;
    EXPECT_EQ(ops.open_read("a", fd), ENOENT);
    ops.files["a"] = "old";
    ASSERT_EQ(ops.open_read("a", fd), 0);
    ASSERT_EQ(ops.create_new("a.tmp", "a", w), 0);
    EXPECT_EQ(ops.create_new("a.tmp", "a", w), EEXIST);
    std::size_t n = 0;
    ASSERT_EQ(ops.write(w, "new", 3, n), 0);
    ASSERT_EQ(ops.rename("a.tmp", "a"), 0);
    char buf[8];
    ASSERT_EQ(ops.read(fd, buf, sizeof buf, n), 0);
    EXPECT_EQ(std::string(buf, n), "old");  // a reader keeps what it opened
    ASSERT_EQ(ops.read(fd, buf, sizeof buf, n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ops.files.at("a"), "new");
    EXPECT_EQ(ops.close(fd), 0);
    EXPECT_EQ(ops.close(fd), EBADF);
    EXPECT_EQ(ops.close(w), 0);
    EXPECT_EQ(ops.remove("a.tmp"), ENOENT);
}

} // namespace
} // namespace tarnovit::test
