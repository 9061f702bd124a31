// Replay from the controller's journal: a run recorded with its inputs replays decision for
// decision; a changed setting makes it a what-if; the input lines read back whatever bytes the
// log held; the chart window takes a journal without a controller.
#include "host/RemoteStopper.h"
#include "journal/Reader.h"
#include "journal/Recorder.h"
#include "journal/Writer.h"
#include "tests/support/Harness.h"
#include "tests/support/JournalRig.h"
#include "tools/replay/JournalChart.h"
#include "tools/replay/JournalReplay.h"
#include "ui/chart/ChartWindow.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace tarnovit;
using namespace tarnovit::replay;
using tarnovit::test::Harness;

namespace {

// `body` run on the harness's controller with its journal written as the program writes it, on
// a wall clock that follows the simulated one; the daily file's path.
template <typename Body> std::string journal_of(Harness& h, Body body) {
    test::JournalRig journal(h, 1797919836123, 3 * 3600, {"journal", 0, 0});
    body();
    return journal.path();
}

// A run under the controller in simulated time, its journal written as the program writes it:
// the valve follows the dephlegmator across its threshold, the operator turns the wait off
// half-way and moves a threshold, the logger once falls silent for a few ticks (the same line
// read again), and the run ends with a stop over the network.
std::string recorded_run(Harness& h) {
    return journal_of(h, [&] {
        h.log({"80.0", "70.0"});
        h.advance(137);
        h.started();
        for (int k = 1; k <= 40; ++k) {
            if (k < 30 || k > 33) h.log({k % 7 < 3 ? "90.0" : "80.0", k % 11 == 5 ? "78.5" : "70.0"});
            if (k == 12) h.c->click("wait_ch");
            if (k == 20) h.c->change_scale("V(1)", h.s().V[1].value - 5);
            h.advance(h.c->timers().interval(1));
        }
        h.advance(450);
        host::remote_stop(*h.c, "MQTT");
        h.advance(3000);
    });
}

struct Replayed {
    std::vector<JournalDecision> recorded, replayed;
    ReplaySummary summary;
};

Replayed replay_of(const std::string& path, std::vector<std::pair<std::string, std::string>> sets = {}) {
    std::vector<JournalRun> runs;
    std::string error;
    EXPECT_TRUE(read_journal_runs(path, runs, error)) << error;
    EXPECT_EQ(runs.size(), 1u);
    JournalReplay replay(runs.back());
    ReplayConfig config;
    config.sets = std::move(sets);
    bool found = false;
    EXPECT_TRUE(replay.write_settings("settings-as-run.log", found, error)) << error;
    if (found) config.settings_file = "settings-as-run.log";
    replay.configure(config);
    Replayed out;
    EXPECT_TRUE(run_replay(replay.source(), config, out.summary, error, {}, 0, replay.observer(),
                           [&](const Controller& c, std::int64_t) { replay.attach(c); }))
        << error;
    out.recorded = replay.recorded();
    out.replayed = replay.replayed();
    return out;
}

bool has(const std::vector<JournalDecision>& d, const std::string& rule) {
    for (const auto& x : d)
        if (x.rule == rule) return true;
    return false;
}

} // namespace

TEST(JournalReplay, ARecordedRunReplaysDecisionForDecisionAndASettingMakesAWhatIf) {
    Harness h;
    const std::string path = recorded_run(h);

    const Replayed same = replay_of(path);
    ASSERT_GT(same.recorded.size(), 10u);
    for (const char* rule : {"system_start", "valve_open", "valve_close", "lift_up", "stop_operator"})
        EXPECT_TRUE(has(same.recorded, rule)) << rule;
    const auto d = first_difference(same.recorded, same.replayed);
    EXPECT_FALSE(d) << "parts at " << d->index << ": " << (d->recorded ? d->recorded->reason : "-") << " / "
                    << (d->replayed ? d->replayed->reason : "-");
    // In simulated time both runs took each decision at the same millisecond.
    ASSERT_EQ(same.recorded.size(), same.replayed.size());
    for (std::size_t i = 0; i < same.recorded.size(); ++i)
        EXPECT_EQ(same.recorded[i].log_ms, same.replayed[i].log_ms) << i << " " << same.recorded[i].rule;
    EXPECT_EQ(same.summary.stops.size(), 1u);
    std::size_t ticks = 0;
    std::string error;
    for (const auto& r : journal::read_file(path, error).records) ticks += !r.event;
    EXPECT_EQ(same.summary.ticks, ticks);

    // A higher dephlegmator threshold: the valve no longer closes at 90.
    const Replayed what_if = replay_of(path, {{"V(1)", "950"}});
    const auto part = first_difference(what_if.recorded, what_if.replayed);
    ASSERT_TRUE(part);
    EXPECT_LT(part->index, same.recorded.size());
}

TEST(JournalReplay, AJournalWithoutInputsOrWithAnotherRunIsTold) {
    Harness h;
    const std::string path = journal_of(h, [&] {
        h.log({"80.0", "70.0"});
        h.started();
        h.tick();
    });
    // Written before inputs were kept: only its tick and event lines.
    std::string error;
    journal::ReadResult r = journal::read_file(path, error);
    ASSERT_FALSE(r.inputs.empty());
    std::string old;
    for (const auto& rec : r.records) old += journal::format_line(rec);
    test::write_file("old.csv", journal::header_line() + old);
    std::vector<JournalRun> runs;
    EXPECT_FALSE(read_journal_runs("old.csv", runs, error));
    EXPECT_NE(error.find("без входных данных"), std::string::npos) << error;
    EXPECT_TRUE(is_journal_file("old.csv"));
    EXPECT_TRUE(is_journal_file(path));
    test::write_file("keeper.log", "12:00:01      80.0\r\n");
    EXPECT_FALSE(is_journal_file("keeper.log"));
}

TEST(JournalInput, AnyBytesOfALogLineComeBackAsTheyWere) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    const std::vector<std::string> values = {"", "12:00:01     78.6     76.0", every, "a,\"b\"%41\r\n", std::string(70000, 'x')};
    for (const std::string& v : values) {
        journal::Input in{1797919836123, 10800, 4242, "line", "", v};
        const std::string line = journal::format_input_line(in);
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        for (char ch : line.substr(0, line.size() - 1)) ASSERT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
        const auto back = journal::parse_input_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, in);
        // The records' own parser takes no input line, so readers of the records see none.
        EXPECT_FALSE(journal::parse_line(std::string_view(line).substr(0, line.size() - 1)));
    }
    // Not the writer's form: a bare comma or quote, a lower-case or short escape, an escaped plain byte.
    const char* bad[] = {"a,b", "%4", "%zz", "%2c", "%41"};
    for (const char* b : bad) EXPECT_FALSE(journal::unescape_bytes(b)) << b;
}

TEST(JournalChart, TheWindowLoadsAJournalsRowsWithoutAController) {
    Harness h;
    const std::string path = journal_of(h, [&] {
        h.log({"80.0", "70.0"});
        h.started();
        for (int k = 0; k < 30; ++k) {
            h.log({k < 3 ? "80.0" : k < 20 ? "90.0" : "95.5", "70.0"});
            h.tick();
        }
    });
    static int argc = 1;
    static char name[] = "replay_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::ChartWindow window;
    std::string error;
    ASSERT_TRUE(load_journal_chart(window, path, error)) << error;
    window.show();
    QApplication::processEvents();
    // The dephlegmator's readings of every tick, and the valve's open span before it closed.
    const std::vector<ui::chart::Point> drawn = window.drawn(0);
    ASSERT_GE(drawn.size(), 2u);
    // Drawn over the whole run, up to its last tick, however short the run.
    EXPECT_EQ(drawn.back().v, 95.5f);
    EXPECT_GE(drawn.back().t, window.data().last_ms() - 2000);
    EXPECT_EQ(window.valve_spans().size(), 1u);
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral(".csv")));

    EXPECT_FALSE(load_journal_chart(window, "missing.csv", error));
    test::write_file("empty.csv", journal::header_line());
    error.clear();
    EXPECT_FALSE(load_journal_chart(window, "empty.csv", error));
    EXPECT_NE(error.find("нет ни одной записи"), std::string::npos) << error;
}
