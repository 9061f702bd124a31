// The replay against small recorded logs: what the controller does, what a changed setting
// changes, and the program's options and exit codes.

#include "journal/Reader.h"
#include "tools/replay/LogFeed.h"
#include "tools/replay/Replay.h"
#include "tools/replay/tests/SvgText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnovit::replay {
namespace {

// A column at 1 s per line: the packing crosses its 78.6 threshold up and down, then the tank
// climbs past 90.0. Lines from `gap_from` up to `gap_to` are left out (the logger stood still).
std::string recorded_log(int gap_from = 0, int gap_to = 0) {
    std::string text;
    char line[96];
    for (int i = 0; i < 600; ++i) {
        if (i >= gap_from && i < gap_to) continue;
        const double packing = i < 200 ? 78.0 : i < 300 ? 79.0 : 78.2;
        const double tank = 80.0 + i * 0.02;  // 90.0 at i = 500
        std::snprintf(line, sizeof line, "%02d:%02d:%02d %9.1f %9.1f %9.1f %9.1f %9.1f\r\n", 12 + i / 3600,
                      i / 60 % 60, i % 60, 70.0, packing, tank, 20.0, 15.0);
        text += line;
    }
    return text;
}

ReplayConfig column_config() {
    ReplayConfig c;
    c.sets = {{"kub(3)", "True"}, {"V(2)", "786"}, {"V(3)", "900"}, {"Interval", "1"}, {"opstop(3)", "False"},
              {"opstop(2)", "True"}, {"pf(1)", "True"}, {"ps(2)", "True"}};
    return c;
}

TEST(Replay, FollowsTheThresholdsAndStopsAtTheTankLimit) {
    FeedStats stats;
    const auto lines = split_log(recorded_log(), stats);
    ReplaySummary s;
    std::string error;
    ASSERT_TRUE(run_replay(lines, column_config(), s, error)) << error;
    EXPECT_EQ(s.lines, 600u);
    ASSERT_EQ(s.stops.size(), 1u);
    EXPECT_EQ(s.stops[0].rule, "stop_tank");
    // The log's one decimal shows the tank at 90.0 up to line 502 (not above the limit) and 90.1
    // from line 503: the tick that first reads line 503 stops, within one tick period of it.
    const std::int64_t line_503 = (12 * 3600 + 503) * 1000LL;
    EXPECT_GE(s.stops[0].log_ms, line_503);
    EXPECT_LE(s.stops[0].log_ms, line_503 + 1000);
    // The valve closed when the packing rose above 78.6 and opened again when it fell.
    std::vector<std::string> valve;
    for (const Action& a : s.actions)
        if (a.rule == "valve_open" || a.rule == "valve_close") valve.push_back(a.rule);
    ASSERT_GE(valve.size(), 2u);
    EXPECT_NE(std::find(valve.begin(), valve.end(), "valve_close"), valve.end());
    EXPECT_GT(s.valve_open_ms, 0);
    EXPECT_LT(s.valve_open_ms, s.running_ms);
    EXPECT_GE(s.ticks, 500u);
    EXPECT_FALSE(s.samples.empty());
}

TEST(Replay, ReplaysThePressureFieldWithTheCorrectionOfItsConf) {
    // The packing at 78.4 against 78.6: below, until the pressure has fallen to 1000 hPa, where
    // the corrected threshold is 78.6 - 0.027 * 13.25 = 78.24, compared as 78.2.
    std::string text;
    char line[96];
    for (int i = 0; i < 120; ++i) {
        std::snprintf(line, sizeof line, "12:%02d:%02d %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\r\n", i / 60, i % 60, 70.0,
                      78.4, 80.0, 20.0, 15.0, i < 60 ? 1013.2 : 1000.0);
        text += line;
    }
    FeedStats stats;
    const auto lines = split_log(text, stats);
    const std::string conf = (std::filesystem::temp_directory_path() / ("replay-pressure-" + std::to_string(::getpid()) + ".conf")).string();
    std::ofstream(conf) << "[pressure]\nenabled = true\n";
    ReplayConfig with = column_config();
    with.conf_file = conf;
    ReplaySummary off, on;
    std::string error;
    ASSERT_TRUE(run_replay(lines, column_config(), off, error)) << error;
    ASSERT_TRUE(run_replay(lines, with, on, error)) << error;
    std::filesystem::remove(conf);
    // The take-off's close (the window's creation closes the valve before any reading).
    const auto closed = [](const ReplaySummary& s) -> const Action* {
        for (const Action& a : s.actions)
            if (a.rule == "valve_close" && a.reason.find("насадка") != std::string::npos) return &a;
        return nullptr;
    };
    EXPECT_EQ(closed(off), nullptr);
    ASSERT_NE(closed(on), nullptr);
    EXPECT_GE(closed(on)->log_ms, (12 * 3600 + 60) * 1000LL);
    EXPECT_NE(closed(on)->reason.find("насадка 78.4 > 78.2 (78.6 при 1013 гПа, сейчас 1000 гПа)"), std::string::npos)
        << closed(on)->reason;
    EXPECT_DOUBLE_EQ(on.samples.back().threshold[2], 78.2);
    EXPECT_DOUBLE_EQ(off.samples.back().threshold[2], 78.6);

    ReplayConfig missing = column_config();
    missing.conf_file = conf;
    EXPECT_FALSE(run_replay(lines, missing, on, error));
    EXPECT_NE(error.find(conf), std::string::npos) << error;
}

TEST(Replay, AWhatIfShowsTheFirstActionThatDiffers) {
    FeedStats stats;
    const auto lines = split_log(recorded_log(), stats);
    ReplaySummary a, b;
    std::string error;
    ASSERT_TRUE(run_replay(lines, column_config(), a, error)) << error;
    ReplayConfig higher = column_config();
    higher.sets.emplace_back("V(3)", "950");
    ASSERT_TRUE(run_replay(lines, higher, b, error)) << error;
    EXPECT_TRUE(b.stops.empty());
    const auto d = first_difference(a, b);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->a);
    EXPECT_EQ(d->a->rule, "stop_tank");
    EXPECT_FALSE(first_difference(a, a));
}

// What the picture is drawn from: the outputs, the log's silence and the watchdog's restart,
// each in the column it happened in, and silences joined, never more than the picture holds.
TEST(Replay, ThePlotKeepsOutputsGapsAndRestartsPerColumn) {
    FeedStats stats;
    // Lines 100..108 missing: 10 s without a line, more than the 6 ticks of 1 s the watchdog
    // tolerates (it restarts the logger), less than the 12 that stop the system.
    const auto lines = split_log(recorded_log(100, 109), stats);
    ReplaySummary s;
    std::string error;
    ASSERT_TRUE(run_replay(lines, column_config(), s, error)) << error;
    EXPECT_EQ(s.gap_ms, 6000);
    ASSERT_EQ(s.gaps.size(), 1u);
    EXPECT_EQ(s.gaps[0].from_ms, (12 * 3600 + 99) * 1000LL);
    EXPECT_EQ(s.gaps[0].to_ms, (12 * 3600 + 109) * 1000LL);
    ASSERT_EQ(s.restarts, 1);
    std::size_t restarts = 0, up = 0, down = 0, coil = 0;
    for (const TickSample& x : s.samples) {
        if (x.restart) {
            ++restarts;
            EXPECT_GT(x.log_ms, s.gaps[0].from_ms);
            EXPECT_LT(x.log_ms, s.gaps[0].to_ms);
        }
        up += x.lift_up;
        down += x.lift_down;
        coil += x.coil;
        EXPECT_DOUBLE_EQ(x.tolerance, 0.1);
    }
    EXPECT_EQ(restarts, 1u) << "marked once";
    EXPECT_GT(s.lift_moves, 0);
    EXPECT_GT(up, 0u);
    EXPECT_GT(down, 0u);
    EXPECT_EQ(coil, 0u) << "no pin carries the coil cooling";
    EXPECT_FALSE(s.samples.back().coil_bound);

    // A stopped system's log makes no columns: its silences are joined all the same.
    SampleThinner thinner;
    thinner.add(TickSample{});
    for (std::int64_t i = 0; i < 100'000; ++i) thinner.add_gap({i * 3000, i * 3000 + 2000});
    ASSERT_LE(thinner.gaps().size(), 2 * SampleThinner::kMaxColumns);
    EXPECT_EQ(thinner.gaps().front().from_ms, 0);
    EXPECT_EQ(thinner.gaps().back().to_ms, 99'999 * 3000LL + 2000);
}

TEST(Replay, RefusesWhatTheControllerWouldNotTake) {
    FeedStats stats;
    const auto lines = split_log(recorded_log(), stats);
    ReplaySummary s;
    std::string error;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Nope", "1"}, {"V(1)", "abc"}, {"V(1)", "5000"}}) {
        ReplayConfig c;
        c.sets = {{name, value}};
        EXPECT_FALSE(run_replay(lines, c, s, error)) << name << "=" << value;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    EXPECT_FALSE(run_replay(std::vector<FeedLine>{}, ReplayConfig{}, s, error));

    // A settings file that is not there or is no file: refused with its path, and a FIFO
    // without a writer does not hold the run up.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnovit_replay_settings_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::filesystem::path& bad : {dir / "missing", dir, dir / "fifo"}) {
        ReplayConfig c;
        c.settings_file = bad.string();
        EXPECT_FALSE(run_replay(lines, c, s, error)) << bad;
        EXPECT_NE(error.find("\"" + bad.string() + "\""), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

struct Outcome {
    int code = -1;
    std::string out;
};

Outcome run(const std::string& args) {
    Outcome r;
    FILE* p = ::popen((std::string(TARNOVIT_REPLAY_BIN) + " " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(ReplayProgram, ExitCodesSummaryComparisonAndPicture) {
    // A directory of this run's own: other checkouts' test runs may share the machine.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnovit_replay_program_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::string log = (dir / "keeper.log").string();
    std::ofstream(log, std::ios::binary) << recorded_log();
    std::string sets;
    for (const auto& [n, v] : column_config().sets) sets += " --set '" + n + "=" + v + "'";

    EXPECT_EQ(run((dir / "missing.log").string()).code, 1);
    EXPECT_EQ(run("").code, 2);
    EXPECT_EQ(run(log + " --mode steam").code, 2);
    EXPECT_EQ(run(log + " --set Nope=1").code, 2);
    EXPECT_EQ(run(log + " --plot x.gif").code, 2);

    const Outcome one = run(log + sets + " --plot " + (dir / "run.png").string());
    ASSERT_EQ(one.code, 0) << one.out;
    // The stop, and the row it was decided on, as the page and MQTT mark it.
    EXPECT_NE(one.out.find("stop_tank"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("[датчик: бак]"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("строк)"), std::string::npos) << "no progress line when stderr is no terminal";
    EXPECT_GT(std::filesystem::file_size(dir / "run.png"), 10000u);

    // The journal of the run, in the controller's journal format: every line whole, a tick line
    // per tick, the stop among the events.
    const std::string journal = (dir / "run.csv").string();
    ASSERT_EQ(run(log + sets + " --journal " + journal).code, 0);
    std::string error;
    const auto read = journal::read_file(journal, error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(read.bad_lines, 0);
    std::size_t ticks = 0, stops = 0;
    for (const auto& r : read.records) {
        ticks += !r.event;
        stops += r.event && r.rule == "stop_tank";
    }
    EXPECT_GE(ticks, 500u);
    EXPECT_EQ(stops, 1u);
    EXPECT_EQ(read.records.back().system, "stop");

    // The SVG laid out at its full size, as the PNG: every label whole, none elided; the
    // tolerance over the packing's threshold, the outputs' rows, round ticks; the silence and
    // the restart of a log with a gap, and no silence in one without; a dead logger's stop, whose
    // reason is longer than the legend is wide, whole.
    const std::string gap_log = (dir / "gap.log").string(), dead_log = (dir / "dead.log").string();
    std::ofstream(gap_log, std::ios::binary) << recorded_log(100, 109);
    std::ofstream(dead_log, std::ios::binary) << recorded_log(100, 130);
    struct Picture {
        std::string log;
        std::vector<const char*> shown, absent;
    };
    const std::vector<const char*> always = {">время лога<", "порог: Насадка", "клапан открыт", "допуск ШИМ: Насадка (+0.1 °C)",
                                             "подъёмник вверх", "подъёмник вниз", "охлаждение змеевика (нет вывода)",
                                             ">12:05<", ">80<", ">82<"};
    for (const Picture& p : {Picture{log, {}, {"нет строк лога", "перезапуск логгера"}},
                             Picture{gap_log, {"нет строк лога дольше 6 с", "перезапуск логгера"}, {}},
                             Picture{dead_log, {"плохих тиков", "система остановлена"}, {}}}) {
        const std::string file = (dir / "run.svg").string();
        const Outcome svg = run(p.log + sets + " --plot " + file);
        ASSERT_EQ(svg.code, 0) << svg.out;
        std::ifstream picture(file);
        const std::string raw{std::istreambuf_iterator<char>(picture), {}};
        const std::string texts = svg_texts(raw);
        EXPECT_NE(raw.find("<svg"), std::string::npos);
        std::vector<const char*> shown = always;
        shown.insert(shown.end(), p.shown.begin(), p.shown.end());
        for (const char* label : shown)
            EXPECT_NE((label[0] == '>' ? raw : texts).find(label), std::string::npos) << p.log << ": " << label;
        for (const char* label : p.absent) EXPECT_EQ(texts.find(label), std::string::npos) << p.log << ": " << label;
        EXPECT_EQ(raw.find("...<"), std::string::npos);
        EXPECT_EQ(raw.find("\u2026<"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tarnovit::replay
