#pragma once
// Helpers for the settings tests: the file as the save writes it at first start, files edited
// line by line, and a file layer that fails where a test tells it to.

#include "acquisition/Sensors.h"
#include "settings/CodePage.h"
#include "settings/FileOps.h"
#include "settings/Settings.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarnovit::test {

// The settings file the save writes while every field holds the window's defaults, written out
// by hand: line by line, CR LF, the blanks around integers, True / False.
inline std::string first_start_file() {
    std::string f;
    auto line = [&](const char* text) { f += text, f += "\r\n"; };
    line(" 0 ");
    line("C:\\Program Files\\Temp. Keeper\\Logs\\keeper.log");
    line("C:\\Program Files\\Temp. Keeper\\TempKeeper.exe");
    line("False"), line("False"), line("True");  // opstop(1..3)
    for (int menu = 0; menu < 7; ++menu)         // ps, pf, ss, lu, ld, zm, puls: 8 items each
        for (int item = 0; item < 8; ++item) line("False");
    line("55"), line("55"), line("55"), line("55"), line("55");                // T2(1..5)
    line(" 880 "), line(" 770 "), line(" 880 "), line(" 880 "), line(" 880 ");  // V(1..5)
    line("2");                                                                  // Inter
    line(" 2 ");                                                                // Interval
    line("True"), line("False"), line("False"), line("False"), line("False");   // da
    line("False"), line("True"), line("False"), line("False"), line("False");   // na
    for (int i = 0; i < 10; ++i) line("False");                                 // kub, kul
    line("2000");   // time3_def
    line("60");     // peregrev_def
    line("1000");   // voda_vkl_def
    line("1000");   // step_up
    line("4000");   // step_d
    line(" 990 ");  // hot
    line(" 1 ");    // Ch_log
    line("4");      // lift_up_def
    line("1");      // lift_down_def
    line("1000");   // lift_speed
    line("60");     // net_vodi_def
    line("10");     // wait_def
    line(" 1 ");    // wait_ch
    line(" 1 ");    // Ch_pulse
    line(" 1 ");    // dopusk
    line("5");      // time_error_def
    return f;
}

// Lines 1..110 of a file text (index 0 unused); a missing last line end is tolerated.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out{""};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The first-start file with some lines replaced (line -> UTF-8 text), encoded for the file.
inline std::string edited_file(const std::map<int, std::string>& edits, int keep_lines = 110) {
    std::vector<std::string> lines = split_lines(first_start_file());
    for (const auto& [n, text] : edits) lines.at(n) = text;
    std::string f;
    for (int n = 1; n <= keep_lines; ++n) f += lines[n] + "\r\n";
    auto bytes = settings::encode(f, "WINDOWS-1251");
    if (!bytes) throw std::runtime_error("test file not representable in WINDOWS-1251");
    return *bytes;
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The 109 persisted fields in their text form, by line.
inline std::map<int, std::string> persisted(const ControllerState& s) {
    std::map<int, std::string> m;
    for (int n = 2; n <= kSettingsLines; ++n) m[n] = field_text(s, *settings_lines()[n]);
    return m;
}

// Thrown by FaultyFileOps to stand for the process dying at that point: nothing after it runs,
// not even the clean-up. Not a std::exception, so nothing on the way can mistake it for an error.
struct Killed {};

// The real file system, with one step that fails (returns `err`) or kills the process.
class FaultyFileOps : public settings::FileOps {
public:
    enum class Step { None, OpenRead, Read, Create, Write, Sync, Close, Rename };
    Step fail = Step::None;
    int err = EIO;
    bool kill = false;
    // With fail == Write: bytes of the new file written before the write fails.
    std::size_t write_budget = 0;
    // Every write takes at most this many bytes: the writer must loop over short writes.
    std::size_t chunk = 7;
    int creates = 0;

    int open_read(const std::string& path, int& fd) override {
        if (int e = fault(Step::OpenRead)) return e;
        return real_.open_read(path, fd);
    }
    int read(int fd, char* buf, std::size_t n, std::size_t& got) override {
        if (int e = fault(Step::Read)) return e;
        return real_.read(fd, buf, n, got);
    }
    int create_new(const std::string& path, const std::string& like, int& fd) override {
        ++creates;
        written_ = 0;
        if (int e = fault(Step::Create)) return e;
        return real_.create_new(path, like, fd);
    }
    int write(int fd, const char* buf, std::size_t n, std::size_t& written) override {
        if (n > chunk) n = chunk;
        if (fail == Step::Write) {
            if (written_ >= write_budget) return fault(Step::Write);
            if (n > write_budget - written_) n = write_budget - written_;
        }
        int e = real_.write(fd, buf, n, written);
        written_ += written;
        return e;
    }
    int sync(int fd) override {
        if (int e = fault(Step::Sync)) return e;
        return real_.sync(fd);
    }
    int close(int fd) override {
        // The descriptor is released even when close reports a failure.
        int e = real_.close(fd);
        if (int f = fault(Step::Close)) return f;
        return e;
    }
    int rename(const std::string& from, const std::string& to) override {
        if (int e = fault(Step::Rename)) return e;
        return real_.rename(from, to);
    }
    int remove(const std::string& path) override { return real_.remove(path); }

private:
    int fault(Step step) {
        if (fail != step) return 0;
        if (kill) throw Killed{};
        return err;
    }
    settings::PosixFileOps real_;
    std::size_t written_ = 0;
};

// A harness whose working directory holds a settings file before the window is created.
struct SettingsHarness : Harness {
    const std::string path = "zuduzad.log";

    // The window's default log path, as at a real first start.
    SettingsHarness() { s().LogPath1 = ControllerState().LogPath1; }

    void put(const std::string& bytes) { write_file(dir.file(path), bytes); }
    std::string file() const { return read_bytes(dir.file(path)); }
    std::vector<std::string> file_lines() const { return split_lines(file()); }
    // A second controller on the same working directory, as the next start of the program.
    std::unique_ptr<Controller> next_start() { return std::make_unique<Controller>(c->services()); }
};

} // namespace tarnovit::test
