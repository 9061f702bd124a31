// Soak: many ticks in simulated time with random readings, random operator commands between
// ticks and random driver and launcher failures; invariants checked after every event.
// TARNOVIT_SOAK_TICKS sets the number of ticks (the benchmark script runs 10^6).
#include "core/StartStop.h"
#include "settings/FileOps.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {

// The names random_command() draws its clicks from, each entry equally likely, so a menu with many
// items is hit more often than a lone button. The index is taken modulo the size, so adding,
// removing or reordering entries changes the clicks that a given seed produces.
std::vector<std::string> all_clicks() {
    std::vector<std::string> v = {"Start_sys_button", "Stop_sys_button", "liquid", "par", "SHIM", "Start", "stp",
                                  "Auto", "otbor_up_button", "otbor_down_button", "manual_otb_Ch",
                                  "manual_temp_CH", "Ch_log", "Ch_pulse", "wait_ch", "settings", "fi", "tk", "OK",
                                  "OK2", "OK_set", "Def_button", "verr"};
    for (int k = 1; k <= 3; ++k) v.push_back("opstop(" + std::to_string(k) + ")");
    for (const char* m : {"da", "na", "kub", "kul"})
        for (int k = 1; k <= 5; ++k) v.push_back(std::string(m) + "(" + std::to_string(k) + ")");
    for (const char* m : kRoleMenus)
        for (int k = 1; k <= 8; ++k) v.push_back(std::string(m) + "(" + std::to_string(k) + ")");
    return v;
}

const char* kTexts[] = {"0", "1", "-1", "abc", "", "5x", "1e9", "99999999", "2.5", "2,5", "1000", "10", "60", " 7 "};
const char* kTextFields[] = {"peregrev_def", "voda_vkl_def", "step_up", "step_d", "time_error_def", "pulse_time",
                             "lift_up_def", "lift_down_def", "lift_speed", "wait_def", "net_vodi_def", "time3",
                             "peregrev", "voda_vkl", "stab_temp", "Klapan_status", "time_error", "net_vodi", "wait",
                             "otb", "time3_def"};
const char* kScales[] = {"V(1)", "V(2)", "V(3)", "V(4)", "V(5)", "hot", "Interval", "dopusk", "manual_otb"};
const char* kTemps[] = {"78.1", "88.5", "0", "0.0", "abc", "", "1e308", "-40", "99.9", "120", "77", "88,5", "\t60"};

// The real file system without the flush to disk: the soak saves the settings thousands of times,
// and what it checks (the file always whole) does not depend on the flush.
struct NoSyncFileOps : settings::FileOps {
    settings::PosixFileOps posix;
    int open_read(const std::string& p, int& fd) override { return posix.open_read(p, fd); }
    int read(int fd, char* b, std::size_t n, std::size_t& got) override { return posix.read(fd, b, n, got); }
    int create_new(const std::string& p, const std::string& like, int& fd) override {
        return posix.create_new(p, like, fd);
    }
    int write(int fd, const char* b, std::size_t n, std::size_t& w) override { return posix.write(fd, b, n, w); }
    // The one operation that does not forward to `posix`; the rest work on the real files that
    // check() reads back.
    int sync(int) override { return 0; }
    int close(int fd) override { return posix.close(fd); }
    int rename(const std::string& f, const std::string& t) override { return posix.rename(f, t); }
    int remove(const std::string& p) override { return posix.remove(p); }
};

struct Soak : Harness {
    NoSyncFileOps files;
    std::mt19937 rng;
    std::vector<std::string> clicks = all_clicks();
    long ticks = 0;
    std::string failure;

    // Harness has already built the controller by now, so the file operations are swapped in
    // through services(), before run() calls create().
    explicit Soak(unsigned seed) : rng(seed) { c->services().settings_file_ops = &files; }

    template <typename T, std::size_t N> const T& pick(const T (&a)[N]) { return a[rng() % N]; }

    void check(const char* after) {
        // Once a failure is recorded no later event replaces it, so the message names the event
        // after which the first one showed.
        if (!failure.empty()) return;
        for (int i = 0; i < 8; ++i)
            if (s().pin[i] != "0" && s().pin[i] != "1") failure = std::string(after) + ": pin " + std::to_string(i);
        std::ifstream f("zuduzad.log", std::ios::binary);
        // The name is relative to the harness's temporary directory. A file that is not there
        // passes; one that is there must be whole.
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            const std::string text = ss.str();
            std::size_t lines = 0;
            for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++lines;
            if (lines != 110 || text.size() < 2 || text.substr(text.size() - 2) != "\r\n")
                failure = std::string(after) + ": settings file not whole (" + std::to_string(lines) + " lines)";
        }
    }
    // After an event that stopped the system: stop pins high, tick disabled.
    void check_stop(const std::string& news_before, const char* after) {
        if (!failure.empty()) return;
        const std::string& n = s().News;
        // A stop is recognised by News alone: it must have changed and must begin with the stop
        // heading (rfind at position 0 is a prefix test). Without the comparison, a heading left
        // from an earlier stop would be taken for a new one.
        if (n == news_before || n.rfind("СИСТЕМА ОСТАНОВЛЕНА\r\n", 0) != 0) return;
        if (s().timer[Timer::Tick].enabled) failure = std::string(after) + ": tick enabled after a stop";
        // Roles count outputs from 1 and pins from 0, so role entry 1 belongs to pin[0].
        for (int i = 1; i <= 8; ++i)
            if (s().role(OutputRole::SystemStop)[i] && s().pin[i - 1] != "1")
                failure = std::string(after) + ": stop pin low after a stop";
    }

    void random_command() {
        std::string before = s().News;
        switch (rng() % 10) {
        case 0: case 1: case 2: c->click(clicks[rng() % clicks.size()]); break;
        // Gives -50 to 1049. The cast comes before the subtraction because the generator's type is
        // unsigned, and 0 - 50 would wrap to a huge number.
        case 3: c->change_scale(pick(kScales), static_cast<int>(rng() % 1100) - 50); break;
        case 4: c->edit_text(pick(kTextFields), pick(kTexts)); break;
        // The flag holds until this case is drawn again, so a failure can last over many commands
        // and ticks. Driver 1 is set working in three draws of four, driver 2 and the launcher in
        // one of two.
        case 5: d1.working = rng() % 4 != 0; break;
        case 6: d2.working = rng() % 2 != 0; break;
        case 7: launcher.working = rng() % 2 != 0; break;
        default: {
            std::vector<std::string> cols;
            for (int k = 0; k < 5; ++k) cols.push_back(pick(kTemps));
            // One log entry in eight is malformed: 0 to 39 letters ended by a lone CR or a lone
            // LF, where log() writes five columns and CR LF.
            if (rng() % 8 == 0) log_raw(std::string(rng() % 40, 'x') + (rng() % 2 ? "\r" : "\n"));
            else log(cols);
        }
        }
        check("command");
        check_stop(before, "command");
    }

    void run(long n_ticks) {
        c->create();
        check("create");
        c->click("Start_sys_button");
        while (ticks < n_ticks && failure.empty()) {
            for (int i = rng() % 3; i > 0; --i) random_command();
            // Keep the system mostly running and the period short, so that ticks come quickly.
            if (!s().timer[Timer::Tick].enabled && rng() % 3 == 0) c->click("Start_sys_button");
            // Random scale commands can leave a long period; this brings it back to 1 to 3.
            if (s().Interval.value > 5 && rng() % 4 == 0) c->change_scale("Interval", 1 + rng() % 3);
            // Taken after the commands, whose news random_command() has already checked, so that
            // the first timer is compared only with what it changes itself.
            std::string before = s().News;
            // Moves time by 1 to 3000 ms; the added 1 keeps a round from standing still.
            run_until(*c, clock, clock.now_ms() + 1 + rng() % 3000, [&](int id) {
                if (id == Timer::Tick) ++ticks;
                check("timer");
                check_stop(before, "timer");
                // Several timers can fire in one call, so each is compared with the news its
                // predecessor left.
                before = s().News;
                return failure.empty();
            });
        }
    }
};

} // namespace

TEST(Soak, RandomCommandsAndReadingsKeepEveryInvariant) {
    long n = 20000;
    if (const char* env = std::getenv("TARNOVIT_SOAK_TICKS")) n = std::atol(env);
    const unsigned seed = 20261222;
    Soak soak(seed);
    ASSERT_NO_THROW(soak.run(n));
    EXPECT_EQ(soak.failure, "") << "seed " << seed << " after " << soak.ticks << " ticks";
    // At least n, not exactly: the count is tested between rounds, and one round can fire several
    // ticks.
    EXPECT_GE(soak.ticks, n);
}
