// tarnovit-settings as a script uses it: what it writes the controller reads back, and what the
// controller would not take it refuses before touching the file.

#include "settings/CodePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int code = -1;
    std::string out;
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

Outcome run(const std::string& args) {
    Outcome r;
    FILE* p = ::popen((std::string(TARNOVIT_SETTINGS_BIN) + " " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SettingsTool, WritesWhatTheControllerReadsAndRefusesWhatItWouldNot) {
    // A directory under a path with a space and Cyrillic letters, as the demo's may be.
    std::string tmpl = (std::filesystem::temp_directory_path() / "Документы tarnovit-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::string file = (dir / "zuduzad.log").string();
    const std::string log = (dir / "keeper.log").string();

    Outcome w = run(quoted(file) + " " + quoted("LogPath(1)=" + log) + " 'V(3)=900' 'kub(3)=True'");
    ASSERT_EQ(w.code, 0) << w.out;
    const std::string raw = bytes_of(file);
    // 110 lines with CR LF, the path in Windows-1251.
    std::size_t lines = 0;
    for (std::size_t at = raw.find("\r\n"); at != std::string::npos; at = raw.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, 110u);
    EXPECT_NE(raw.find(*tarnovit::settings::encode(log, "WINDOWS-1251")), std::string::npos);
    const Outcome list = run("--list " + quoted(file));
    ASSERT_EQ(list.code, 0) << list.out;
    EXPECT_NE(list.out.find("2\tLogPath(1)\t" + log + "\t"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("70\tV(3)\t 900 \t"), std::string::npos);
    EXPECT_NE(list.out.find("87\tkub(3)\tTrue\t"), std::string::npos);

    // Each refusal leaves the file as it was.
    const std::pair<std::string, int> refused[] = {
        {"'Nope=1'", 2}, {"'V(3)=abc'", 2}, {"'V(3)=5000'", 2}, {"\"Path=$(printf 'a\\nb')\"", 2},
        {"not-an-assignment", 2}, {"'pulse_time=5'", 2}};  // a field the file has no line for
    for (const auto& [arg, code] : refused) {
        const Outcome r = run(quoted(file) + " " + arg);
        EXPECT_EQ(r.code, code) << arg << ": " << r.out;
        EXPECT_EQ(bytes_of(file), raw) << arg;
    }
    EXPECT_EQ(run("--codepage KOI9 " + quoted(file)).code, 2);
    EXPECT_EQ(run(quoted((dir / "no-such-dir" / "zuduzad.log").string()) + " 'V(3)=900'").code, 1);
    std::filesystem::remove_all(dir);
}

} // namespace
