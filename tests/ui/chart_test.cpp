// The chart window built from a journal fixture on disk: the valve's bands, the stops with their
// reasons, the time ranges, live records, gaps and restarts, the thinning to the plot's pixels,
// the rows as the window names them; and the window's two menu entries that lead out of it.
#include "journal/Reader.h"
#include "journal/Writer.h"
#include "tests/ui/UiRig.h"
#include "ui/chart/ChartWindow.h"

#include "core/ControllerState.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

#include <cmath>
#include <map>

using namespace tarnovit;
using journal::Record;

namespace {

constexpr qint64 kStart = 1797919836000;  // 2026-12-22 06:10:36 UTC
constexpr qint64 kSecond = 1000;

// Forty minutes of a run: ticks every 10 s, the packing rising through its threshold three times,
// the valve opening below it, a tank limit stop at the end.
std::vector<Record> run_fixture() {
    std::vector<Record> out;
    auto base = [&](qint64 t) {
        Record r;
        r.wall_ms = t;
        r.utc_offset_s = 0;
        r.mono_ms = t - kStart;
        r.thresholds = {"88", "78.4", "90", "88", "40"};
        r.system = "run";
        return r;
    };
    Record start = base(kStart);
    start.event = true;
    start.rule = "system_start";
    start.reason = "оператор: Старт системы, все выходы выключены";
    out.push_back(start);
    bool open = false;
    for (int i = 1; i <= 240; ++i) {
        const qint64 t = kStart + i * 10 * kSecond;
        const double packing = 77.6 + 1.2 * std::sin(i / 12.0);
        const double tank = 80 + i * 0.042;
        const bool want_open = packing < 78.4 && tank <= 90;
        if (want_open != open) {
            Record e = base(t);
            e.event = true;
            e.rule = want_open ? "valve_open" : "valve_close";
            e.reason = QStringLiteral("насадка %1 %2 78.4: клапан %3")
                           .arg(packing, 0, 'f', 1)
                           .arg(want_open ? "<" : ">")
                           .arg(want_open ? "открыт" : "закрыт")
                           .toStdString();
            e.valve = want_open ? "open" : "closed";
            out.push_back(e);
            open = want_open;
        }
        Record tick = base(t);
        tick.readings = {QString::number(78.9 + 0.3 * std::sin(i / 7.0), 'f', 1).toStdString(),
                         QString::number(packing, 'f', 1).toStdString(), QString::number(tank, 'f', 1).toStdString(),
                         "24.5", ""};
        tick.valve = open ? "open" : "closed";
        out.push_back(tick);
    }
    Record stop = base(out.back().wall_ms);
    stop.event = true;
    stop.rule = "stop_tank";
    stop.reason = "бак 90.1 > 90: система остановлена";
    stop.system = "stop";
    out.push_back(stop);
    return out;
}


// A run of `minutes` at a tick every 10 s from kStart, begun by a system start: for the range
// the chart opens on.
// The system start at kStart.
Record system_start() {
    Record start;
    start.wall_ms = kStart;
    start.event = true;
    start.rule = "system_start";
    start.system = "run";
    return start;
}

std::vector<Record> run_of(int minutes) {
    std::vector<Record> out{system_start()};
    for (int i = 1; i <= minutes * 6; ++i) {
        Record t;
        t.wall_ms = kStart + i * 10 * kSecond;
        t.mono_ms = i * 10 * kSecond;
        t.readings = {"78.5", "77.9", "85", "", ""};
        t.thresholds = {"88", "78.4", "90", "88", "40"};
        t.system = "run";
        out.push_back(t);
    }
    return out;
}

void write_journal(const std::vector<Record>& records) {
    journal::Writer w({"journal", 5, 0});
    for (const Record& r : records) w.put(r);
}

// Non-NaN points of a thinned series per pixel column, as the thinning divides the range.
std::map<qint64, int> per_column(const std::vector<ui::chart::Point>& pts, qint64 from, qint64 to, int columns) {
    const double px = static_cast<double>(to - from) / columns;
    std::map<qint64, int> out;
    for (const ui::chart::Point& p : pts)
        if (!std::isnan(p.v)) ++out[static_cast<qint64>(static_cast<double>(p.t - from) / px)];
    return out;
}

} // namespace

class ChartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void built_from_a_journal_file();
    void live_records_and_ranges();
    void opens_on_the_smallest_range_that_holds_the_run();
    void a_million_points_thinned_to_the_pixels();
    void gaps_and_restarts_break_the_lines();
    void last_stop_mark_and_tip_inside_the_plot();
    void rows_follow_the_window_names_and_sensor_menus();
    void menus_chart_and_exit();
};

void ChartTest::built_from_a_journal_file() {
    uitest::WorkDir dir;
    const std::vector<Record> fixture = run_fixture();
    write_journal(fixture);

    // Read on the loader's thread; the window gets it whole.
    ui::ChartWindow chart;
    chart.load_journal("journal");
    QVERIFY(chart.loading());
    QTRY_VERIFY(!chart.loading());
    QCOMPARE(chart.data().ticks(), std::size_t(240));
    // Bands: one per open span of the fixture, from its open event to its close event.
    std::vector<std::pair<qint64, qint64>> expected;
    for (const Record& r : fixture) {
        if (r.rule == "valve_open") expected.push_back({r.wall_ms, 0});
        if (r.rule == "valve_close") expected.back().second = r.wall_ms;
    }
    QVERIFY(expected.size() >= 2);
    QCOMPARE(chart.valve_spans().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(chart.valve_spans()[i].from_ms, expected[i].first);
        if (expected[i].second) QCOMPARE(chart.valve_spans()[i].to_ms, expected[i].second);
    }
    // The stop: a mark at its time, the reason as its tool tip.
    QCOMPARE(chart.stops().size(), std::size_t(1));
    QCOMPARE(chart.stops()[0].rule, std::string("stop_tank"));
    QCOMPARE(chart.stops()[0].at_ms, fixture.back().wall_ms);
    QVERIFY(chart.stop_reason_near(fixture.back().wall_ms - 5000).endsWith("бак 90.1 > 90: система остановлена"));
    QVERIFY(chart.gaps().empty());

    chart.resize(960, 560);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QCOMPARE(chart.range(), ui::ChartWindow::Range::Hour);  // the run is 40 minutes
    chart.set_range(ui::ChartWindow::Range::Run);
    QDir().mkpath(TARNOVIT_SCREENSHOTS);
    QVERIFY(chart.grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/chart.png")));
}

void ChartTest::live_records_and_ranges() {
    ui::ChartWindow chart;
    std::vector<Record> fixture = run_fixture();
    fixture.pop_back();  // still running
    chart.load(fixture);
    const qint64 last = fixture.back().wall_ms;
    chart.set_range(ui::ChartWindow::Range::Quarter);
    QCOMPARE(chart.x_range(), std::make_pair(last - 15 * 60 * kSecond, last));
    chart.set_range(ui::ChartWindow::Range::Run);
    QCOMPARE(chart.x_range().first, kStart);

    // Through the feed, as the journal sends them: queued, shown once the window's loop runs.
    Record open = fixture.back();
    open.wall_ms = last + 10 * kSecond;
    open.event = true;
    open.rule = "valve_open";
    Record tick = open;
    tick.event = false;
    tick.rule.clear();
    tick.valve = "open";
    tick.wall_ms = last + 20 * kSecond;
    const bool was_open = chart.valve_spans().back().open;
    chart.feed().put(open);
    chart.feed().put(tick);
    QTRY_COMPARE(chart.x_range().second, tick.wall_ms);
    QVERIFY(chart.valve_spans().back().open);
    QCOMPARE(chart.valve_spans().back().to_ms, tick.wall_ms);
    if (!was_open) QCOMPARE(chart.valve_spans().back().from_ms, open.wall_ms);
}

void ChartTest::opens_on_the_smallest_range_that_holds_the_run() {
    const std::pair<int, ui::ChartWindow::Range> cases[] = {
        {10, ui::ChartWindow::Range::Quarter}, {15, ui::ChartWindow::Range::Quarter},
        {50, ui::ChartWindow::Range::Hour}, {180, ui::ChartWindow::Range::Run}};
    for (const auto& [minutes, range] : cases) {
        ui::ChartWindow chart;
        chart.load(run_of(minutes));
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCOMPARE(chart.range(), range);
    }
}

void ChartTest::a_million_points_thinned_to_the_pixels() {
    ui::chart::ChartData d;
    Record r;
    r.thresholds = {"88", "", "", "", ""};
    const int n = 1'000'000;
    float top = -1e9f, bottom = 1e9f;
    for (int i = 0; i < n; ++i) {
        r.wall_ms = kStart + i * kSecond;
        r.mono_ms = i * kSecond;
        // A slow wave with a spike now and then: the spikes must survive the thinning.
        const double v = 78 + 2 * std::sin(i / 5000.0) + (i % 9973 == 0 ? 5 : 0) - (i % 7919 == 0 ? 4 : 0);
        r.readings[0] = QString::number(v, 'f', 1).toStdString();
        const float read = static_cast<float>(std::stod(r.readings[0]));
        top = std::max(top, read);
        bottom = std::min(bottom, read);
        d.add(r);
    }
    QCOMPARE(d.ticks(), std::size_t(n));
    // Eleven days: the ticks of the last two to three are kept in full, the rest in buckets.
    QVERIFY(d.ticks_kept_in_full() <= std::size_t(3 * 86400 + 1));
    QVERIFY(d.ticks_kept_in_full() >= std::size_t(2 * 86400));
    const qint64 end = kStart + (n - 1) * kSecond;
    // The whole run (buckets), an hour (the ticks themselves), a stretch in between.
    const std::pair<qint64, qint64> ranges[] = {
        {kStart, end}, {end - 3600 * kSecond, end}, {kStart + 100'000 * kSecond, kStart + 160'000 * kSecond}};
    for (const auto& [from, to] : ranges) {
        for (int columns : {1366, 801, 100}) {
            for (int ch : {0, ui::chart::kThresholdChannel}) {
                const std::vector<ui::chart::Point> pts = d.thin(ch, from, to, columns);
                QVERIFY(!pts.empty());
                int total = 0;
                for (const auto& [col, count] : per_column(pts, from, to, columns)) {
                    QVERIFY2(count <= 2, qPrintable(QStringLiteral("column %1 has %2 points").arg(col).arg(count)));
                    QVERIFY(col >= 0 && col < columns);
                    total += count;
                }
                QVERIFY(total <= 2 * columns);
                for (std::size_t i = 1; i < pts.size(); ++i) QVERIFY(pts[i - 1].t <= pts[i].t);
            }
        }
    }
    // Thinned, the whole run keeps its highest and its lowest reading.
    float hi = -1e9f, lo = 1e9f;
    for (const ui::chart::Point& p : d.thin(0, kStart, end, 800)) {
        QVERIFY(!std::isnan(p.v));  // no break in an unbroken run
        hi = std::max(hi, p.v);
        lo = std::min(lo, p.v);
    }
    QCOMPARE(hi, top);
    QCOMPARE(lo, bottom);
}

void ChartTest::gaps_and_restarts_break_the_lines() {
    // 20 min of ticks; 10 min without (the journal not written); 20 min more; the program down
    // for half an hour and started anew (its monotonic time from zero); 20 min more.
    std::vector<Record> records;
    auto ticks = [&](int from_min, int to_min, qint64 mono0) {
        for (qint64 t = from_min * 60 * kSecond; t <= to_min * 60 * kSecond; t += 10 * kSecond) {
            Record r;
            r.wall_ms = kStart + t;
            r.mono_ms = mono0 + t - from_min * 60 * kSecond;
            r.readings = {QString::number(78 + std::sin(t / 100000.0), 'f', 1).toStdString(), "77.5", "88", "", ""};
            r.thresholds = {"88", "78", "90", "88", "40"};
            r.valve = "open";
            r.system = "run";
            records.push_back(r);
        }
    };
    records.push_back(system_start());
    ticks(0, 20, 100'000);
    ticks(30, 50, 100'000 + 30 * 60 * kSecond);
    Record created;
    created.wall_ms = kStart + 80 * 60 * kSecond;
    created.mono_ms = 50;
    created.event = true;
    created.rule = "outputs";
    records.push_back(created);
    ticks(80, 100, 1000);

    ui::ChartWindow chart;
    chart.load(records);
    const auto& gaps = chart.gaps();
    QCOMPARE(gaps.size(), std::size_t(2));
    QCOMPARE(gaps[0].from_ms, kStart + 20 * 60 * kSecond);
    QCOMPARE(gaps[0].to_ms, kStart + 30 * 60 * kSecond);
    QVERIFY(!gaps[0].restart);
    QCOMPARE(gaps[1].from_ms, kStart + 50 * 60 * kSecond);
    QCOMPARE(gaps[1].to_ms, kStart + 80 * 60 * kSecond);
    QVERIFY(gaps[1].restart);
    // The valve's band ends where the ticks did, at each gap.
    QCOMPARE(chart.valve_spans().size(), std::size_t(3));
    QCOMPARE(chart.valve_spans()[0].to_ms, gaps[0].from_ms);
    QCOMPARE(chart.valve_spans()[1].to_ms, gaps[1].from_ms);

    chart.resize(960, 560);
    chart.set_range(ui::ChartWindow::Range::Run);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    for (int ch : {0, 1, ui::chart::kThresholdChannel}) {
        const std::vector<ui::chart::Point> pts = chart.drawn(ch);
        int breaks = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (std::isnan(pts[i].v)) {
                ++breaks;
                continue;
            }
            if (i == 0 || std::isnan(pts[i - 1].v)) continue;
            for (const ui::chart::Gap& g : gaps)
                QVERIFY2(!(pts[i - 1].t <= g.from_ms && pts[i].t >= g.to_ms), "a line drawn across a gap");
        }
        QCOMPARE(breaks, 2);
    }
    QDir().mkpath(TARNOVIT_SCREENSHOTS);
    QVERIFY(chart.grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/chart_gap.png")));
}

void ChartTest::last_stop_mark_and_tip_inside_the_plot() {
    // The stop is the newest record: the right edge of every range.
    for (const QSize size : {QSize(960, 560), QSize(420, 300)}) {
        ui::ChartWindow chart;
        chart.load(run_fixture());
        chart.resize(size);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        for (auto range : {ui::ChartWindow::Range::Quarter, ui::ChartWindow::Range::Run}) {
            chart.set_range(range);
            QTest::qWait(20);
            const QRect plot = chart.plot_rect();
            const QRect mark = chart.stop_mark_rect(0);
            QVERIFY2(plot.contains(mark), qPrintable(QStringLiteral("mark %1,%2 %3x%4 outside the plot")
                                                         .arg(mark.x()).arg(mark.y()).arg(mark.width()).arg(mark.height())));
            QTest::mouseMove(chart.plot(), mark.center());
            QTRY_VERIFY(chart.tip_text().endsWith("бак 90.1 > 90: система остановлена"));
            QVERIFY(plot.contains(chart.tip_rect()));
            QTest::mouseMove(chart.plot(), plot.center() - QPoint(0, plot.height() / 4));
            QTRY_VERIFY(chart.tip_text().isEmpty());
        }
    }
}

void ChartTest::rows_follow_the_window_names_and_sensor_menus() {
    ControllerState s;
    const ui::ChartRows defaults = ui::chart_rows(s);
    QCOMPARE(defaults[0].name, QString::fromStdString(s.L[1]));
    QCOMPARE(defaults[3].name, QString::fromStdString(s.L[5]));  // the condenser output's stop row
    QCOMPARE(defaults[4].name, QString::fromStdString(s.L[4]));  // and its coil cooling row
    QCOMPARE(defaults[4].threshold, 5);
    QCOMPARE(defaults[4].column, 0);  // its reading is the row before's
    s.L[1] = "Колонна";
    s.da = {false, false, false, true, false, false};  // the dephlegmator reads sensor 3
    s.kub = {};                                        // the tank none of 1..4: sensor 5
    s.control("T(2)").enabled = false;
    const ui::ChartRows rows = ui::chart_rows(s);
    QCOMPARE(rows[0].name, QStringLiteral("Колонна"));
    QCOMPARE(rows[0].column, 3);
    QCOMPARE(rows[2].column, 5);
    QVERIFY(!rows[1].active);

    // Through the hub's sink, from the controller's thread in the program.
    ui::ChartWindow chart;
    auto snap = std::make_shared<host::Snapshot>();
    snap->state = s;
    chart.rows_feed().publish(snap);
    QTRY_COMPARE(chart.rows(), rows);
}

void ChartTest::menus_chart_and_exit() {
    uitest::Rig rig;
    rig.w->start();
    int charts = 0, closes = 0;
    rig.w->on_chart = [&] { ++charts; };
    rig.w->on_close_request = [&] { ++closes; };
    QMenu* file = rig.w->menu(QStringLiteral("file"));
    const QList<QAction*> items = file->actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->objectName(), QStringLiteral("fi"));
    QCOMPARE(items[1]->objectName(), QStringLiteral("tk"));
    QCOMPARE(items[2]->text(), QStringLiteral("Выход"));
    items[2]->trigger();
    QCOMPARE(closes, 1);
    QAction* chart = rig.w->menuBar()->actions().last();
    QCOMPARE(chart->text(), QStringLiteral("График"));
    chart->trigger();
    QCOMPARE(charts, 1);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ChartTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "chart_test.moc"
