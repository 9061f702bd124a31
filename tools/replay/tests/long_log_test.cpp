// The replay against long and odd logs, generated here: days with a time zone's clock change
// and a clock set back by hand, --from/--to, a restart after a stop, the runs of a log, an
// LF-only log, files that are no log, a read that comes out short, and memory that stays
// bounded when the log grows.

#include "tools/replay/LogFeed.h"
#include "tools/replay/LogStream.h"
#include "tools/replay/tests/SvgText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnovit::replay {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kDay = 86'400'000;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tarnovit_replay_long_XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Local wall time in `zone` of a Unix time, as the logger writes it.
std::string wall(const char* zone, std::time_t t) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", zone, 1);
    ::tzset();
    std::tm tm{};
    localtime_r(&t, &tm);
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

std::time_t utc(int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return ::timegm(&tm);
}

// A column's log at one line each `cadence` seconds from `start` (UTC) for `seconds`, as a
// logger in `zone` writes it; `skew(t)` seconds are added to the clock it reads (a hand set
// back), `tank(t)` is the tank's reading; spans in `gaps` have no lines (the logger off).
struct LogSpec {
    const char* zone = "UTC";
    std::time_t start = 0;
    int seconds = 0, cadence = 10;
    std::function<int(int)> skew = [](int) { return 0; };
    std::function<double(int)> tank = [](int) { return 80.0; };
    std::vector<std::pair<int, int>> gaps;
    const char* eol = "\r\n";
};

void write_log(const fs::path& path, const LogSpec& spec) {
    std::ofstream out(path, std::ios::binary);
    char line[128];
    for (int t = 0; t < spec.seconds; t += spec.cadence) {
        bool off = false;
        for (const auto& [a, b] : spec.gaps) off = off || (t >= a && t < b);
        if (off) continue;
        const double packing = 78.6 + 0.6 * std::sin(t / 300.0);
        std::snprintf(line, sizeof line, "%s %9.1f %9.1f %9.1f %9.1f %9.1f%s",
                      wall(spec.zone, spec.start + t + spec.skew(t)).c_str(), 70.0, packing, spec.tank(t), 20.0, 15.0,
                      spec.eol);
        out << line;
    }
    out.close();
    // Last written when its last line was: the log's days are counted back from that.
    const std::time_t last = spec.start + spec.seconds;
    const struct timeval times[2] = {{last, 0}, {last, 0}};
    ::utimes(path.c_str(), times);
}

struct Outcome {
    int code = -1;
    std::string out;
    long maxrss_kb = 0;
};

// The program in a child of its own (under a cap on its address space when `limit_kb`), with
// its peak resident memory.
Outcome run(const std::string& args, long limit_kb = 0) {
    Outcome r;
    TempDir out_dir;
    const std::string out_file = (out_dir.path / "out").string();
    std::string cmd = std::string(TARNOVIT_REPLAY_BIN) + " " + args + " >" + out_file + " 2>&1";
    if (limit_kb) cmd = "ulimit -v " + std::to_string(limit_kb) + "; exec " + cmd;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxrss_kb = usage.ru_maxrss;
    std::ifstream in(out_file, std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

const std::string kColumn =
    " --set 'kub(3)=True' --set 'V(2)=786' --set 'V(3)=900' --set 'Interval=10' --set 'opstop(3)=False'"
    " --set 'opstop(2)=True' --set 'pf(1)=True' --set 'ps(2)=True'";

std::string column(const std::string& extra = "") { return kColumn + extra; }

// Whether the output has `text`, blanks between words counted as one.
std::string squeezed(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}
bool has(const Outcome& o, const std::string& text) { return squeezed(o.out).find(squeezed(text)) != std::string::npos; }

// A zone's fall-back and spring-forward and a clock set back by hand: the lines come at the
// cadence they were written, never a repeated hour in one instant, and a step that matches
// a zone change is no dead logger, while the same step in a zone without it is one.
TEST(ReplayLongLog, ClockStepsAreFedAsTheLiveControllerMetThem) {
    TempDir dir;
    // Two days and a half over the night of 24/25 October 2026 in Berlin (03:00 summer time
    // is 02:00 again), the clock set back by hand by 30 minutes on the second afternoon, then
    // the logger off for two hours and on again for a last hour.
    LogSpec fall;
    fall.zone = "Europe/Berlin";
    fall.start = utc(2026, 10, 24, 10, 0);  // 12:00 local
    fall.seconds = 60 * 3600;
    fall.skew = [](int t) { return t >= 28 * 3600 ? -1800 : 0; };
    fall.gaps = {{57 * 3600, 59 * 3600}};
    const fs::path fall_log = dir.path / "fall.log";
    write_log(fall_log, fall);

    const Outcome runs = run(fall_log.string() + " --tz Europe/Berlin --runs");
    ASSERT_EQ(runs.code, 0) << runs.out;
    EXPECT_TRUE(has(runs, "2026-10-24 .. 2026-10-26")) << runs.out;
    EXPECT_TRUE(has(runs, "  1. --from '12:00:00' --to '+2д 20:59:50'")) << runs.out;
    EXPECT_TRUE(has(runs, "  2. --from '+2д 23:00:00'")) << runs.out;
    EXPECT_FALSE(has(runs, "  3.")) << runs.out;

    // Up to the gap: both steps fed at their cadence, no restart, and as long as it really ran.
    const fs::path fall_svg = dir.path / "fall.svg";
    const Outcome berlin =
        run(fall_log.string() + column(" --tz Europe/Berlin --to '+2д 20:00:00' --plot " + fall_svg.string()));
    ASSERT_EQ(berlin.code, 0) << berlin.out;
    EXPECT_TRUE(has(berlin, "перезапусков логгера:            0")) << berlin.out;
    EXPECT_TRUE(has(berlin, "скачков часов лога:              2, строки поданы с их шагом: +1д 03:00:00 -60:00 (переход часового пояса)"))
        << berlin.out;
    EXPECT_TRUE(has(berlin, "(часы переведены)")) << berlin.out;
    EXPECT_TRUE(has(berlin, "прогон:                          12:00:00 .. +2д 20:00:00 (56:00:00)")) << berlin.out;

    // The same log as UTC: the fall-back is a step back all the same (fed at its cadence, told
    // as the clock set), nothing is lost either.
    const Outcome in_utc = run(fall_log.string() + column(" --tz UTC --to '+2д 20:00:00'"));
    ASSERT_EQ(in_utc.code, 0) << in_utc.out;
    EXPECT_TRUE(has(in_utc, "перезапусков логгера:            0")) << in_utc.out;
    EXPECT_FALSE(has(in_utc, "переход часового пояса")) << in_utc.out;

    // 29 March 2026 in Berlin: 02:00 is 03:00. In its zone no gap; in UTC an hour of time
    // standing, the dead logger's restart and stop as the live controller would have made.
    LogSpec spring;
    spring.zone = "Europe/Berlin";
    spring.start = utc(2026, 3, 28, 23, 0);  // 00:00 local
    spring.seconds = 6 * 3600;
    const fs::path spring_log = dir.path / "spring.log";
    write_log(spring_log, spring);
    const fs::path live_svg = dir.path / "live.svg", dead_svg = dir.path / "dead.svg";
    const Outcome live = run(spring_log.string() + column(" --tz Europe/Berlin --plot " + live_svg.string()));
    ASSERT_EQ(live.code, 0) << live.out;
    EXPECT_TRUE(has(live, "перезапусков логгера:            0")) << live.out;
    EXPECT_TRUE(has(live, "остановок:                       0")) << live.out;
    EXPECT_TRUE(has(live, "02:00:00 +60:00 (переход часового пояса)")) << live.out;
    const Outcome dead = run(spring_log.string() + column(" --tz UTC --plot " + dead_svg.string()));
    ASSERT_EQ(dead.code, 0) << dead.out;
    EXPECT_FALSE(has(dead, "перезапусков логгера:            0")) << dead.out;
    EXPECT_TRUE(has(dead, "stop_logger")) << dead.out;

    // The pictures: a step that is the zone's is no silence of the log, the same hour in UTC
    // is one, with its restart; the days of a long run on the time axis as the report counts them.
    struct Picture {
        fs::path file;
        std::vector<const char*> shown, absent;
    };
    for (const Picture& p : {Picture{fall_svg, {"+1д 00:00", "+2д 12:00"}, {"нет строк лога", "перезапуск логгера"}},
                             Picture{live_svg, {}, {"нет строк лога", "перезапуск логгера"}},
                             Picture{dead_svg, {"нет строк лога дольше", "перезапуск логгера"}, {}}}) {
        std::ifstream in(p.file);
        const std::string texts = svg_texts({std::istreambuf_iterator<char>(in), {}});
        ASSERT_FALSE(texts.empty()) << p.file;
        for (const char* label : p.shown) EXPECT_NE(texts.find(label), std::string::npos) << p.file << ": " << label;
        for (const char* label : p.absent) EXPECT_EQ(texts.find(label), std::string::npos) << p.file << ": " << label;
    }
}

// --from/--to as the tool prints times and as dates counted back from the file's time, and a
// run that starts again after its stop when asked.
TEST(ReplayLongLog, FromToAndARestartAfterAStop) {
    TempDir dir;
    LogSpec two_days;
    two_days.start = utc(2026, 12, 20, 12, 0);
    two_days.seconds = 2 * 86400;
    const fs::path log = dir.path / "two.log";
    write_log(log, two_days);
    for (const char* from : {"'+1д 00:00:00'", "'2026-12-21 00:00:00'", "2026-12-21T00:00:00", "'+1d 00:00:00'"}) {
        const Outcome o = run(log.string() + column(" --tz UTC --from ") + from + " --to '+1д 06:00:00'");
        ASSERT_EQ(o.code, 0) << from << o.out;
        EXPECT_TRUE(has(o, "прогон:                          +1д 00:00:00 .. +1д 06:00:00 (6:00:00)")) << from << o.out;
        EXPECT_TRUE(has(o, "строк лога:                      2161 ")) << from << o.out;
    }
    for (const char* bad : {"'+1x 00:00:00'", "25:00:00", "'2026-02-30 00:00:00'", "'2026-12-25 00:00:00'", "+"})
        EXPECT_EQ(run(log.string() + " --tz UTC --from " + bad).code, 2) << bad;
    EXPECT_EQ(run(log.string() + " --from '+5д 00:00:00'").code, 1) << "nothing in the span";
    EXPECT_EQ(run(log.string() + " --from '+1д 00:00:00' --to 12:00:00").code, 2);
    EXPECT_EQ(run(log.string() + " --tz Mars/Olympus").code, 2);
    EXPECT_EQ(run(log.string() + " --tz ../../etc/passwd").code, 2);

    // Two charges in one log: the tank passes its limit in each hour.
    LogSpec charges;
    charges.start = utc(2026, 12, 20, 8, 0);
    charges.seconds = 2 * 3600;
    charges.tank = [](int t) { return 80.0 + (t % 3600) / 3600.0 * 11.0; };
    const fs::path hot = dir.path / "charges.log";
    write_log(hot, charges);
    const Outcome once = run(hot.string() + column());
    ASSERT_EQ(once.code, 0) << once.out;
    EXPECT_TRUE(has(once, "остановок:                       1")) << once.out;
    const Outcome again = run(hot.string() + column(" --restart-after 600 --actions"));
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_TRUE(has(again, "остановок:                       2")) << again.out;
    EXPECT_TRUE(has(again, "пусков системы:                  2")) << again.out;
    EXPECT_EQ(run(hot.string() + " --restart-after 0").code, 2);
}

// Two settings on one log: both runs' actions, the first where they part, both on one chart.
TEST(ReplayLongLog, ACompareGivesBothRunsActionsAndDrawsBoth) {
    TempDir dir;
    LogSpec charge;
    charge.start = utc(2026, 12, 20, 8, 0);
    charge.seconds = 3600;
    charge.tank = [](int t) { return 80.0 + t / 3600.0 * 11.0; };
    const fs::path log = dir.path / "charge.log";
    write_log(log, charge);
    const std::string common =
        " 'kub(3)=True' 'V(2)=786' 'Interval=10' 'opstop(3)=False' 'opstop(2)=True' 'pf(1)=True' 'ps(2)=True'";
    const fs::path a = dir.path / "a.log", b = dir.path / "b.log";
    ASSERT_EQ(std::system((std::string(TARNOVIT_SETTINGS_BIN) + " " + a.string() + common + " 'V(3)=900'").c_str()), 0);
    ASSERT_EQ(std::system((std::string(TARNOVIT_SETTINGS_BIN) + " " + b.string() + common + " 'V(3)=850'").c_str()), 0);
    const fs::path svg = dir.path / "both.svg";
    const Outcome o = run(log.string() + " --settings " + a.string() + " --compare " + b.string() + " --actions --plot " +
                          svg.string());
    ASSERT_EQ(o.code, 0) << o.out;
    // B stops at its tank limit of 85.0, A at 90.0.
    EXPECT_TRUE(has(o, "A\t08:54:50\tstop_tank\t")) << o.out;
    EXPECT_TRUE(has(o, "B\t08:27:40\tstop_tank\t")) << o.out;
    EXPECT_TRUE(has(o, "A\t08:00:00\tsystem_start\t")) << o.out;
    EXPECT_TRUE(has(o, "Первое расхождение действий")) << o.out;
    std::ifstream in(svg);
    const std::string picture{std::istreambuf_iterator<char>(in), {}};
    const std::string texts = svg_texts(picture);
    for (const char* label : {"клапан открыт: A", "клапан открыт: B", "порог B: Бак", "расходятся: 08:27:40",
                              "A: подъёмник вверх", "B: подъёмник вниз", "B: охлаждение змеевика"})
        EXPECT_NE(texts.find(label), std::string::npos) << label;

    // A sweep of the tank limit: a row a value, each with its stop and where it first parts.
    const Outcome sweep = run(log.string() + " --settings " + a.string() + " --set 'V(3)=850..900:25'");
    ASSERT_EQ(sweep.code, 0) << sweep.out;
    EXPECT_TRUE(has(sweep, "прогонов 3")) << sweep.out;
    EXPECT_TRUE(has(sweep, "\n  850\t")) << sweep.out;
    EXPECT_TRUE(has(sweep, "1 (08:27:40 stop_tank)\t-\n")) << sweep.out;
    EXPECT_TRUE(has(sweep, "\n  900\t")) << sweep.out;
    EXPECT_TRUE(has(sweep, "1 (08:54:50 stop_tank)\t№")) << sweep.out;
    for (const char* bad : {"'V(3)=900..850:10'", "'V(3)=850..900:0'", "'V(3)=1..5000:1'", "'V(3)=8a..9:1'"})
        EXPECT_EQ(run(log.string() + " --set " + bad).code, 2) << bad;
}

// Files that are no log, or no log the controller reads line by line.
TEST(ReplayLongLog, OddFilesAndAShortRead) {
    TempDir dir;
    LogSpec lf;
    lf.start = utc(2026, 12, 20, 12, 0);
    lf.seconds = 600;
    lf.eol = "\n";
    const fs::path lf_log = dir.path / "lf.log";
    write_log(lf_log, lf);
    const Outcome one = run(lf_log.string() + column());
    EXPECT_EQ(one.code, 0) << one.out;
    EXPECT_TRUE(has(one, "строки разделены только LF")) << one.out;
    EXPECT_TRUE(has(one, "строк лога:                      1 ")) << one.out;

    const fs::path words = dir.path / "words.log";
    std::ofstream(words) << "no time here\nnor here\n";
    const Outcome untimed = run(words.string());
    EXPECT_EQ(untimed.code, 1) << untimed.out;
    EXPECT_TRUE(has(untimed, "ни в одной строке нет времени")) << untimed.out;

    const fs::path binary = dir.path / "binary.log";
    std::ofstream(binary, std::ios::binary) << std::string("12:00:00 1\r\n\0\0\0", 15);
    const fs::path fifo = dir.path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [path, why] : {std::pair{binary, "двоичный файл"}, {dir.path, "не обычный файл"}, {fifo, "не обычный файл"},
                                    {fs::path("/dev/zero"), "не обычный файл"}}) {
        const Outcome o = run(path.string());
        EXPECT_EQ(o.code, 1) << path << o.out;
        EXPECT_TRUE(has(o, why)) << path << o.out;
    }

    // A log that comes out shorter than an earlier read found it fails, never ends quietly.
    LogStream stream;
    std::string error;
    ASSERT_TRUE(stream.open(lf_log.string(), error, {}, fs::file_size(lf_log) + 1)) << error;
    FeedLine line;
    while (stream.next(line)) {
    }
    EXPECT_TRUE(stream.failed());
    EXPECT_NE(stream.error().find("файл укоротился"), std::string::npos) << stream.error();
}

// A log eight times as long takes no more memory: the read is a stream and the plot's share
// is thinned. Under AddressSanitizer, which reserves terabytes of address space, the peak
// resident memory shows it; elsewhere a cap on the address space as well.
TEST(ReplayLongLog, MemoryStaysBoundedByThePicture) {
    TempDir dir;
    // Long lines (a logger's spare fields) make a large file of few lines.
    auto make = [&](const char* name, int hours) {
        const fs::path p = dir.path / name;
        std::ofstream out(p, std::ios::binary);
        const std::string pad(2000, ' ');
        char line[96];
        for (int t = 0; t < hours * 3600; t += 10) {
            std::snprintf(line, sizeof line, "%02d:%02d:%02d %9.1f %9.1f %9.1f", t / 3600 % 24, t / 60 % 60, t % 60, 70.0,
                          78.6 + 0.6 * std::sin(t / 300.0), 80.0);
            out << line << pad << "\r\n";
        }
        return p;
    };
    const fs::path small = make("small.log", 6), large = make("large.log", 48);
    ASSERT_GT(fs::file_size(large), 30'000'000u);
#if defined(__SANITIZE_ADDRESS__)
    // Freed blocks wait in the sanitizer's quarantine (256 MB): held small, it measures ours.
    const long limit = 0;
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "quarantine_size_mb=1").c_str(), 1);
#else
    const long limit = 300'000;  // KiB: the old whole-file read of this log needed far more
#endif
    const Outcome a = run(small.string() + column(" --plot " + (dir.path / "small.png").string()), limit);
    const Outcome b = run(large.string() + column(" --plot " + (dir.path / "large.png").string()), limit);
#if defined(__SANITIZE_ADDRESS__)
    if (asan) ::setenv("ASAN_OPTIONS", asan, 1);
    else ::unsetenv("ASAN_OPTIONS");
#endif
    ASSERT_EQ(a.code, 0) << a.out;
    ASSERT_EQ(b.code, 0) << b.out;
    EXPECT_LT(b.maxrss_kb - a.maxrss_kb, 20'000) << "small " << a.maxrss_kb << " KiB, large " << b.maxrss_kb << " KiB";
}

} // namespace
} // namespace tarnovit::replay
