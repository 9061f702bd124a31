// The replay's picture, drawn by Qt Charts without a screen: readings and thresholds, the valve's
// open spans as shaded bands, the stops as marks named in the legend.

#include "tools/replay/ReplayOutput.h"

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QThreadPool>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace tarnovit::replay {

namespace {

// Log time on a date axis, which shows local time: midnight of an arbitrary first day in
// January, when no clock change falls in the days a log spans.
qint64 axis_ms(std::int64_t log_ms) {
    static const qint64 base = QDateTime(QDate(2001, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    return base + log_ms;
}

const char* kRowNames[5] = {"", "Дефлегм", "Насадка", "Бак", "Спирт на выходе"};
const QColor kRowColours[5] = {{}, QColor(0, 90, 200), QColor(200, 110, 0), QColor(200, 0, 0), QColor(0, 150, 150)};

} // namespace

bool write_plot(const std::string& path, const ReplaySummary& s, std::string& error, const ReplaySummary* b) {
    if (s.samples.empty()) {
        error = "в прогоне не было ни одного такта";
        return false;
    }
    // Drawing needs an application object; without a screen it draws offscreen.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's chatter about the environment (no runtime directory, fonts) is not ours to print.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    std::unique_ptr<QApplication> app;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tarnovit-replay";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    // The raster engine fills in helper threads and waits for them: one that cannot be
    // started (an address-space cap) would hang the drawing. One thread draws it all.
    QThreadPool::globalInstance()->setMaxThreadCount(1);

    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("Прогон лога: показания, пороги, открытый клапан, остановки"));
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    bool row_seen[5] = {};
    for (const TickSample& x : s.samples)
        for (int r = 1; r <= 4; ++r)
            if (x.reading[r]) {
                row_seen[r] = true;
                lo = std::min(lo, *x.reading[r]);
                hi = std::max(hi, *x.reading[r]);
            }
    const int thresholds_of[5] = {0, 1, 2, 3, 4};
    double t_lo = std::numeric_limits<double>::max(), t_hi = std::numeric_limits<double>::lowest();
    for (int r = 1; r <= 4; ++r)
        if (row_seen[r]) {
            t_lo = std::min(t_lo, s.samples.back().threshold[thresholds_of[r]]);
            t_hi = std::max(t_hi, s.samples.back().threshold[thresholds_of[r]]);
        }
    // The range the regulation works in: the thresholds and the readings within 10 degrees of
    // them (a heat-up from room temperature would flatten the part that matters).
    if (t_lo <= t_hi) {
        lo = std::min(std::max(lo, t_lo - 10), t_lo);
        hi = std::max(std::min(hi, t_hi + 10), t_hi);
    }
    if (lo > hi) lo = 0, hi = 100;
    // Round ticks: the range widened to whole steps of 5 (10 over 50 degrees), one tick a step.
    const double step = hi - lo + 4 > 50 ? 10 : 5;
    lo = std::floor((lo - 2) / step) * step;
    hi = std::ceil((hi + 2) / step) * step;
    const int ticks = static_cast<int>(std::lround((hi - lo) / step)) + 1;

    // Valve bands first, so that the curves lie on them; a comparison's second run below.
    auto band = [&](const ReplaySummary& run, double top, const QString& name, const QColor& colour) {
        auto* upper = new QLineSeries(chart);  // the area series does not own its lines
        auto* lower = new QLineSeries(chart);
        bool open = false;
        for (const TickSample& x : run.samples) {
            const qint64 t = axis_ms(x.log_ms);
            if (x.valve_open != open) {
                upper->append(t, open ? top : lo);
                open = x.valve_open;
            }
            upper->append(t, open ? top : lo);
            lower->append(t, lo);
        }
        auto* bands = new QAreaSeries(upper, lower);
        bands->setName(name);
        bands->setColor(colour);
        bands->setBorderColor(QColor(0, 0, 0, 0));
        chart->addSeries(bands);
    };
    if (b) {
        band(s, hi, QStringLiteral("клапан открыт: A"), QColor(120, 210, 120, 90));
        band(*b, lo + (hi - lo) / 2, QStringLiteral("клапан открыт: B"), QColor(150, 120, 220, 110));
    } else {
        band(s, hi, QStringLiteral("клапан открыт"), QColor(120, 210, 120, 90));
    }

    for (int r = 1; r <= 4; ++r) {
        if (!row_seen[r]) continue;
        auto* reading = new QLineSeries;
        reading->setName(QString::fromUtf8(kRowNames[r]));
        auto* threshold = new QLineSeries;
        threshold->setName(QStringLiteral("порог: ") + QString::fromUtf8(kRowNames[r]));
        for (const TickSample& x : s.samples) {
            if (x.reading[r]) reading->append(axis_ms(x.log_ms), *x.reading[r]);
            threshold->append(axis_ms(x.log_ms), x.threshold[thresholds_of[r]]);
        }
        reading->setPen(QPen(kRowColours[r], 2));
        threshold->setPen(QPen(kRowColours[r], 1, Qt::DashLine));
        chart->addSeries(reading);
        chart->addSeries(threshold);
    }
    // The second run's thresholds where they differ from the first's.
    if (b && !b->samples.empty())
        for (int r = 1; r <= 4; ++r) {
            const double ta = s.samples.back().threshold[thresholds_of[r]], tb = b->samples.back().threshold[thresholds_of[r]];
            if (!row_seen[r] || ta == tb) continue;
            auto* threshold = new QLineSeries;
            threshold->setName(QStringLiteral("порог B: ") + QString::fromUtf8(kRowNames[r]));
            for (const TickSample& x : b->samples) threshold->append(axis_ms(x.log_ms), x.threshold[thresholds_of[r]]);
            threshold->setPen(QPen(kRowColours[r], 1, Qt::DotLine));
            chart->addSeries(threshold);
        }
    auto stops = [&](const ReplaySummary& run, const char* prefix, double y, const QColor& colour) {
        for (const Action& stop : run.stops) {
            auto* mark = new QScatterSeries;
            mark->setName(QString::fromStdString(prefix + format_log_time(stop.log_ms) + " " + stop.reason));
            mark->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
            mark->setMarkerSize(12);
            mark->setColor(colour);
            mark->append(axis_ms(stop.log_ms), y);
            chart->addSeries(mark);
        }
    };
    stops(s, b ? "A: " : "", hi - 1, Qt::red);
    if (b) {
        stops(*b, "B: ", hi - 2, QColor(120, 0, 160));
        // Where the two runs' actions part: a vertical line over the whole height.
        if (const auto d = first_difference(s, *b)) {
            const Action& at = parting(*d);
            auto* part = new QLineSeries;
            part->setName(QString::fromStdString("расходятся: " + format_log_time(at.log_ms)));
            part->append(axis_ms(at.log_ms), lo);
            part->append(axis_ms(at.log_ms), hi);
            part->setPen(QPen(Qt::black, 2, Qt::DashDotLine));
            chart->addSeries(part);
        }
    }

    // The watchdog's logger restarts and the system's starts, low on the chart (one series each).
    auto events = [&](const ReplaySummary& run, const char* rule, const QString& name, const QColor& colour, double y) {
        QScatterSeries* mark = nullptr;
        for (const Action& a : run.actions) {
            if (a.rule != rule) continue;
            if (!mark) {
                mark = new QScatterSeries;
                mark->setName(name);
                mark->setMarkerShape(QScatterSeries::MarkerShapeCircle);
                mark->setMarkerSize(9);
                mark->setColor(colour);
            }
            mark->append(axis_ms(a.log_ms), y);
        }
        if (mark) chart->addSeries(mark);
    };
    events(s, "logger_restart", QStringLiteral("перезапуск логгера"), QColor(230, 140, 0), lo + 1);
    if (s.system_starts > 1 || (b && b->system_starts > 1))
        events(s, "system_start", QStringLiteral("пуск системы"), QColor(0, 140, 0), lo + 0.5);

    auto* x_axis = new QDateTimeAxis;
    x_axis->setFormat(s.last_log_ms - s.first_log_ms > 86'400'000 ? "dd HH:mm" : "HH:mm");
    x_axis->setTitleText(QStringLiteral("время лога"));
    auto* y_axis = new QValueAxis;
    y_axis->setRange(lo, hi);
    y_axis->setTickCount(ticks);
    y_axis->setTitleText(QStringLiteral("°C"));
    chart->addAxis(x_axis, Qt::AlignBottom);
    chart->addAxis(y_axis, Qt::AlignLeft);
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
    }
    x_axis->setRange(QDateTime::fromMSecsSinceEpoch(axis_ms(s.first_log_ms)),
                     QDateTime::fromMSecsSinceEpoch(axis_ms(s.last_log_ms)));
    chart->legend()->setAlignment(Qt::AlignBottom);

    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(1600, 900);
    const QString file = QString::fromStdString(path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0) {
        // A view never shown lays its chart out at its first paint: without it the chart is
        // drawn at its minimum size, every label elided.
        (void)view.grab();
        QSvgGenerator svg;
        svg.setFileName(file);
        svg.setSize(view.size());
        svg.setViewBox(QRect(QPoint(0, 0), view.size()));
        svg.setTitle(QStringLiteral("tarnovit-replay"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            error = "не удалось записать файл";
            return false;
        }
        view.render(&painter);
        painter.end();
        return true;
    }
    if (!view.grab().save(file, "PNG")) {
        error = "не удалось записать файл";
        return false;
    }
    return true;
}

} // namespace tarnovit::replay
