// The chart window built from a journal fixture on disk: the valve's bands, the stops with their
// reasons, the time ranges, live records; and the window's two menu entries that lead out of it.
#include "journal/Reader.h"
#include "journal/Writer.h"
#include "tests/ui/UiRig.h"
#include "ui/chart/ChartWindow.h"

#include <QAreaSeries>
#include <QChart>
#include <QDateTimeAxis>
#include <QDir>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QScatterSeries>
#include <QtTest>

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

} // namespace

class ChartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void built_from_a_journal_file();
    void live_records_and_ranges();
    void menus_chart_and_exit();
};

void ChartTest::built_from_a_journal_file() {
    uitest::WorkDir dir;
    const std::vector<Record> fixture = run_fixture();
    std::string path;
    {
        journal::Writer w({"journal", 5, 0});
        for (const Record& r : fixture) w.put(r);
        path = w.path();
    }
    std::string error;
    journal::ReadResult read = journal::read_file(path, error);
    QCOMPARE(read.records.size(), fixture.size());

    ui::ChartWindow chart;
    chart.load(read.records);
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
    QAreaSeries* bands = nullptr;
    QScatterSeries* marks = nullptr;
    for (QAbstractSeries* s : chart.chart()->series()) {
        if (auto* a = qobject_cast<QAreaSeries*>(s)) bands = a;
        if (auto* m = qobject_cast<QScatterSeries*>(s)) marks = m;
    }
    QVERIFY(bands && marks);
    QCOMPARE(bands->upperSeries()->count(), static_cast<int>(expected.size() * 4));
    // The stop: a mark at its time, the reason as its tool tip.
    QCOMPARE(chart.stops().size(), std::size_t(1));
    QCOMPARE(chart.stops()[0].rule, QStringLiteral("stop_tank"));
    QCOMPARE(marks->count(), 1);
    QCOMPARE(static_cast<qint64>(marks->at(0).x()), fixture.back().wall_ms);
    QVERIFY(chart.stop_reason_near(fixture.back().wall_ms - 5000).endsWith("бак 90.1 > 90: система остановлена"));

    chart.set_range(ui::ChartWindow::Range::Run);
    chart.resize(960, 560);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QDir().mkpath(TARNOVIT_SCREENSHOTS);
    QVERIFY(chart.grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/chart.png")));
}

void ChartTest::live_records_and_ranges() {
    ui::ChartWindow chart;
    std::vector<Record> fixture = run_fixture();
    fixture.pop_back();  // still running
    chart.load(fixture);
    auto* x = qobject_cast<QDateTimeAxis*>(chart.chart()->axes(Qt::Horizontal).first());
    const qint64 last = fixture.back().wall_ms;
    chart.set_range(ui::ChartWindow::Range::Quarter);
    QCOMPARE(x->max().toMSecsSinceEpoch(), last);
    QCOMPARE(x->min().toMSecsSinceEpoch(), last - 15 * 60 * kSecond);
    chart.set_range(ui::ChartWindow::Range::Run);
    QCOMPARE(x->min().toMSecsSinceEpoch(), kStart);

    // Through the feed, as the journal sends them: queued, shown once the window's loop runs.
    Record open = fixture.back();
    open.wall_ms = last + 10 * kSecond;
    open.event = true;
    open.rule = "valve_open";
    Record tick = open;
    tick.event = false;
    tick.rule.clear();
    tick.wall_ms = last + 20 * kSecond;
    const bool was_open = chart.valve_spans().back().open;
    chart.feed().put(open);
    chart.feed().put(tick);
    QTRY_COMPARE(x->max().toMSecsSinceEpoch(), tick.wall_ms);
    QVERIFY(chart.valve_spans().back().open);
    QCOMPARE(chart.valve_spans().back().to_ms, tick.wall_ms);
    if (!was_open) QCOMPARE(chart.valve_spans().back().from_ms, open.wall_ms);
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
