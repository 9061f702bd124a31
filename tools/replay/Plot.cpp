// The replay's picture, drawn by Qt Charts without a screen: readings and thresholds with the
// pulse-width tolerance over them, the valve's open spans as shaded bands, the log's silences,
// the stops, restarts and starts as marks named in the legend, and under the degrees a row each
// for the lift's moves and the coil cooling.

#include "tools/replay/ReplayOutput.h"

#include <QApplication>
#include <QAreaSeries>
#include <QBrush>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace tarnovit::replay {

namespace {

const char* kRowNames[5] = {"", "Дефлегм", "Насадка", "Бак", "Спирт на выходе"};
const QColor kRowColours[5] = {{}, QColor(0, 90, 200), QColor(200, 110, 0), QColor(200, 0, 0), QColor(0, 150, 150)};

// A tick on the time axis: the log time as the report writes it, to the minute where the
// ticks are whole minutes.
QString time_label(std::int64_t log_ms, bool seconds) {
    std::string text = format_log_time(log_ms);
    if (!seconds && text.size() >= 3) text.resize(text.size() - 3);
    return QString::fromStdString(text);
}

// A legend entry in lines of at most 60 characters, broken between words: the legend at the
// side is narrower than a long stop reason, which it would elide.
QString legend_lines(const QString& text) {
    constexpr qsizetype kWidth = 60;
    if (text.size() <= kWidth) return text;
    QString html, line;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > kWidth) {
            html += line.toHtmlEscaped() + QStringLiteral("<br>");
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return html + line.toHtmlEscaped();
}

// An axis from and to whole steps of a round size, a label at each step.
struct PlotScale {
    double lo = 0, hi = 1, step = 1;
};

// The smallest of `steps` (ascending) that cuts lo..hi into at most `most` parts.
PlotScale round_scale(double lo, double hi, const double* steps, std::size_t count, double most) {
    PlotScale s;
    const double span = std::max(0.0, hi - lo);
    s.step = steps[count - 1] * std::max(1.0, std::ceil(span / most / steps[count - 1]));
    for (std::size_t i = 0; i < count; ++i)
        if (span / steps[i] <= most) {
            s.step = steps[i];
            break;
        }
    s.lo = std::floor(lo / s.step) * s.step;
    s.hi = std::ceil(hi / s.step) * s.step;
    if (s.hi <= s.lo) s.hi = s.lo + s.step;
    return s;
}

PlotScale degree_scale(double lo, double hi) {
    static const double steps[] = {0.5, 1, 2, 5, 10, 20, 50, 100};
    // A little room over and under what is drawn, then out to whole steps.
    const double pad = std::max(0.3, (hi - lo) * 0.04);
    return round_scale(lo - pad, hi + pad, steps, std::size(steps), 10);
}

PlotScale time_scale(std::int64_t first_ms, std::int64_t last_ms) {
    static const double steps[] = {1e3,     2e3,     5e3,      10e3,     15e3,     30e3,      60e3,      120e3,
                                   300e3,   600e3,   900e3,    1800e3,   3600e3,   7200e3,    10800e3,   21600e3,
                                   43200e3, 86400e3, 172800e3, 432000e3, 604800e3, 1209600e3, 2592000e3, 7776000e3};
    return round_scale(static_cast<double>(first_ms), static_cast<double>(last_ms), steps, std::size(steps), 10);
}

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

    // Two charts over one time axis: the outputs' rows on top, the degrees under them.
    auto* rows = new QChart;
    rows->setTitle(QStringLiteral("Прогон лога: показания, пороги, открытый клапан, подъёмник, охлаждение, остановки"));
    auto* chart = new QChart;
    const TickSample& last = s.samples.back();
    bool row_seen[5] = {};
    for (const TickSample& x : s.samples)
        for (int r = 1; r <= 4; ++r) row_seen[r] = row_seen[r] || x.reading[r];
    // The range the regulation works in: the thresholds (the take-off's with their tolerance)
    // and the readings within 10 degrees of them. A heat-up from room temperature, or a
    // condenser's output far below every threshold, would flatten the part that matters.
    double t_lo = std::numeric_limits<double>::max(), t_hi = std::numeric_limits<double>::lowest();
    for (const ReplaySummary* run : {&s, b})
        if (run && !run->samples.empty())
            for (int r = 1; r <= 4; ++r)
                if (row_seen[r]) {
                    const TickSample& end = run->samples.back();
                    t_lo = std::min(t_lo, end.threshold[r]);
                    t_hi = std::max(t_hi, end.threshold[r] + (r <= 2 ? end.tolerance : 0));
                }
    const bool near_only = t_lo <= t_hi;
    double lo = near_only ? t_lo : std::numeric_limits<double>::max();
    double hi = near_only ? t_hi : std::numeric_limits<double>::lowest();
    for (const TickSample& x : s.samples)
        for (int r = 1; r <= 4; ++r)
            if (x.reading[r] && (!near_only || (*x.reading[r] >= t_lo - 10 && *x.reading[r] <= t_hi + 10))) {
                lo = std::min(lo, *x.reading[r]);
                hi = std::max(hi, *x.reading[r]);
            }
    if (lo > hi) lo = 0, hi = 100;
    const PlotScale degrees = degree_scale(lo, hi);
    lo = degrees.lo;
    hi = degrees.hi;
    const double span = hi - lo;

    // A row each for the lift's moves and the coil cooling (each run's, in a comparison), bottom up.
    struct Lane {
        const ReplaySummary* run;
        bool TickSample::*flag;
        QString name;
        QColor colour;
    };
    std::vector<Lane> lanes;
    for (int kind = 0; kind < 3; ++kind)
        for (const ReplaySummary* run : {b, &s}) {
            if (!run || run->samples.empty()) continue;
            const QString who = b ? (run == &s ? QStringLiteral("A: ") : QStringLiteral("B: ")) : QString();
            if (kind == 0)
                lanes.push_back({run, &TickSample::coil,
                                 who + QStringLiteral("охлаждение змеевика") +
                                     (run->samples.back().coil_bound ? QString() : QStringLiteral(" (нет вывода)")),
                                 QColor(0, 150, 150, 170)});
            else if (kind == 1)
                lanes.push_back({run, &TickSample::lift_down, who + QStringLiteral("подъёмник вниз"), QColor(70, 70, 200, 170)});
            else
                lanes.push_back({run, &TickSample::lift_up, who + QStringLiteral("подъёмник вверх"), QColor(200, 70, 70, 170)});
        }
    const double lanes_top = static_cast<double>(lanes.size());

    const PlotScale times = time_scale(s.first_log_ms, s.last_log_ms);
    auto x_of = [](std::int64_t log_ms) { return static_cast<qreal>(log_ms); };

    // A band wherever `flag` holds in a run's samples, from `base` to `top`: one series, its
    // upper line stepping at each change.
    auto band = [&](QChart* into, const ReplaySummary& run, bool TickSample::*flag, double base, double top,
                    const QString& name, const QBrush& brush) {
        if (run.samples.empty()) return;  // a compared run without a tick
        auto* upper = new QLineSeries(into);  // the area series does not own its lines
        auto* lower = new QLineSeries(into);
        bool on = false;
        for (const TickSample& x : run.samples) {
            const qreal t = x_of(x.log_ms);
            if (x.*flag != on) {
                upper->append(t, on ? top : base);
                on = x.*flag;
            }
            upper->append(t, on ? top : base);
        }
        lower->append(x_of(run.samples.front().log_ms), base);
        lower->append(x_of(run.samples.back().log_ms), base);
        auto* area = new QAreaSeries(upper, lower);
        area->setName(name);
        area->setBrush(brush);
        area->setPen(Qt::NoPen);
        into->addSeries(area);
    };
    // The log's silences, over the whole height of both, behind everything.
    auto gaps = [&](QChart* into, double bottom, double top) {
        if (s.gaps.empty()) return;
        auto* upper = new QLineSeries(into);
        auto* lower = new QLineSeries(into);
        // A silence narrower than a few pixels is drawn that wide about its middle.
        const qreal least = (times.hi - times.lo) * 0.003;
        for (const LogGap& g : s.gaps) {
            const qreal widen = std::max<qreal>(0, least - x_of(g.to_ms - g.from_ms)) / 2;
            upper->append(x_of(g.from_ms) - widen, bottom);
            upper->append(x_of(g.from_ms) - widen, top);
            upper->append(x_of(g.to_ms) + widen, top);
            upper->append(x_of(g.to_ms) + widen, bottom);
        }
        lower->append(upper->at(0).x(), bottom);
        lower->append(upper->at(upper->count() - 1).x(), bottom);
        auto* area = new QAreaSeries(upper, lower);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", static_cast<double>(s.gap_ms) / 1000.0);
        area->setName(QStringLiteral("нет строк лога дольше %1 с").arg(QString::fromLatin1(seconds)));
        area->setBrush(QColor(110, 110, 110, 80));
        area->setPen(Qt::NoPen);
        into->addSeries(area);
    };
    gaps(chart, lo, hi);
    gaps(rows, 0, lanes_top);
    // Valve bands, so that the curves lie on them; a comparison's second run below.
    if (b) {
        band(chart, s, &TickSample::valve_open, lo, hi, QStringLiteral("клапан открыт: A"), QColor(120, 210, 120, 90));
        band(chart, *b, &TickSample::valve_open, lo, lo + span / 2, QStringLiteral("клапан открыт: B"),
             QColor(150, 120, 220, 110));
    } else {
        band(chart, s, &TickSample::valve_open, lo, hi, QStringLiteral("клапан открыт"), QColor(120, 210, 120, 90));
    }
    // The outputs' rows, named by their axis.
    for (std::size_t i = 0; i < lanes.size(); ++i)
        band(rows, *lanes[i].run, lanes[i].flag, static_cast<double>(i) + 0.15, static_cast<double>(i) + 0.85,
             lanes[i].name, lanes[i].colour);

    // The pulse-width tolerance over the take-off's thresholds: above its top the share pauses.
    auto tolerance = [&](const ReplaySummary& run, int r, const QString& name, Qt::BrushStyle style) {
        const double tol = run.samples.back().tolerance;
        if (tol <= 0) return;
        auto* upper = new QLineSeries(chart);
        auto* lower = new QLineSeries(chart);
        for (const TickSample& x : run.samples) {
            upper->append(x_of(x.log_ms), x.threshold[r] + x.tolerance);
            lower->append(x_of(x.log_ms), x.threshold[r]);
        }
        auto* area = new QAreaSeries(upper, lower);
        char text[32];
        std::snprintf(text, sizeof text, " (+%.1f °C)", tol);
        area->setName(name + QString::fromUtf8(kRowNames[r]) + QString::fromUtf8(text));
        QColor fill = kRowColours[r];
        fill.setAlpha(style == Qt::SolidPattern ? 70 : 160);
        area->setBrush(QBrush(fill, style));
        area->setPen(Qt::NoPen);
        chart->addSeries(area);
    };
    for (int r = 1; r <= 2; ++r) {
        if (!row_seen[r]) continue;
        tolerance(s, r, QStringLiteral("допуск ШИМ: "), Qt::SolidPattern);
        if (b && !b->samples.empty() && b->samples.back().tolerance != last.tolerance)
            tolerance(*b, r, QStringLiteral("допуск ШИМ B: "), Qt::FDiagPattern);
    }

    for (int r = 1; r <= 4; ++r) {
        if (!row_seen[r]) continue;
        auto* reading = new QLineSeries;
        reading->setName(QString::fromUtf8(kRowNames[r]));
        auto* threshold = new QLineSeries;
        threshold->setName(QStringLiteral("порог: ") + QString::fromUtf8(kRowNames[r]));
        for (const TickSample& x : s.samples) {
            if (x.reading[r]) reading->append(x_of(x.log_ms), *x.reading[r]);
            threshold->append(x_of(x.log_ms), x.threshold[r]);
        }
        // A row whose readings all lie off the degrees says so, with where they were.
        double r_lo = std::numeric_limits<double>::max(), r_hi = std::numeric_limits<double>::lowest();
        for (const TickSample& x : s.samples)
            if (x.reading[r]) r_lo = std::min(r_lo, *x.reading[r]), r_hi = std::max(r_hi, *x.reading[r]);
        if (r_hi < lo || r_lo > hi) {
            char range[64];
            std::snprintf(range, sizeof range, " (вне шкалы: %.1f..%.1f °C)", r_lo, r_hi);
            reading->setName(reading->name() + QString::fromUtf8(range));
        }
        reading->setPen(QPen(kRowColours[r], 2));
        threshold->setPen(QPen(kRowColours[r], 1, Qt::DashLine));
        chart->addSeries(reading);
        chart->addSeries(threshold);
    }
    // The second run's thresholds where they differ from the first's.
    if (b && !b->samples.empty())
        for (int r = 1; r <= 4; ++r) {
            if (!row_seen[r] || last.threshold[r] == b->samples.back().threshold[r]) continue;
            auto* threshold = new QLineSeries;
            threshold->setName(QStringLiteral("порог B: ") + QString::fromUtf8(kRowNames[r]));
            for (const TickSample& x : b->samples) threshold->append(x_of(x.log_ms), x.threshold[r]);
            threshold->setPen(QPen(kRowColours[r], 1, Qt::DotLine));
            chart->addSeries(threshold);
        }
    // Each run's first stops named in the legend with their reasons, any further ones as one entry.
    constexpr std::size_t kNamedStops = 4;
    auto stops = [&](const ReplaySummary& run, const char* prefix, double y, const QColor& colour) {
        QScatterSeries* rest = nullptr;
        for (std::size_t i = 0; i < run.stops.size(); ++i) {
            const Action& stop = run.stops[i];
            QScatterSeries* mark = rest;
            if (!mark) {
                mark = new QScatterSeries;
                mark->setName(i < kNamedStops
                                  ? legend_lines(QString::fromStdString(prefix + format_log_time(stop.log_ms) + " " + stop.reason))
                                  : QString::fromStdString(std::string(prefix) + "ещё остановок: " +
                                                           std::to_string(run.stops.size() - kNamedStops)));
                mark->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
                mark->setMarkerSize(12);
                mark->setColor(colour);
                chart->addSeries(mark);
                if (i >= kNamedStops) rest = mark;
            }
            mark->append(x_of(stop.log_ms), y);
        }
    };
    stops(s, b ? "A: " : "", hi - span * 0.03, Qt::red);
    if (b) {
        stops(*b, "B: ", hi - span * 0.07, QColor(120, 0, 160));
        // Where the two runs' actions part: a vertical line over the whole height of both.
        if (const auto d = first_difference(s, *b)) {
            const Action& at = parting(*d);
            for (auto [into, bottom, top] : {std::tuple{chart, lo, hi}, std::tuple{rows, 0.0, lanes_top}}) {
                auto* part = new QLineSeries;
                part->setName(QString::fromStdString("расходятся: " + format_log_time(at.log_ms)));
                part->append(x_of(at.log_ms), bottom);
                part->append(x_of(at.log_ms), top);
                part->setPen(QPen(Qt::black, 2, Qt::DashDotLine));
                into->addSeries(part);
            }
        }
    }

    // The watchdog's logger restarts and the system's starts, low on the degrees (one series
    // each), from the samples: every one of them, however long the run.
    auto events = [&](const ReplaySummary& run, bool TickSample::*flag, const QString& name, const QColor& colour,
                      double y) {
        QScatterSeries* mark = nullptr;
        for (const TickSample& x : run.samples) {
            if (!(x.*flag)) continue;
            if (!mark) {
                mark = new QScatterSeries;
                mark->setName(name);
                mark->setMarkerShape(QScatterSeries::MarkerShapeCircle);
                mark->setMarkerSize(9);
                mark->setColor(colour);
            }
            mark->append(x_of(x.log_ms), y);
        }
        if (mark) chart->addSeries(mark);
    };
    const bool starts = s.system_starts > 1 || (b && b->system_starts > 1);
    for (const ReplaySummary* run : {&s, b}) {
        if (!run) continue;
        const QString who = b ? (run == &s ? QStringLiteral(": A") : QStringLiteral(": B")) : QString();
        const double y = lo + span * (run == &s ? 0.03 : 0.07);
        events(*run, &TickSample::restart, QStringLiteral("перезапуск логгера") + who,
               run == &s ? QColor(230, 140, 0) : QColor(150, 90, 0), y);
        if (starts)
            events(*run, &TickSample::start, QStringLiteral("пуск системы") + who,
                   run == &s ? QColor(0, 140, 0) : QColor(0, 90, 60), y + span * 0.02);
    }

    // Axes with a label at every whole step: the log's times below, the degrees on the left;
    // the rows named on their left, under the same times.
    auto time_axis = [&](bool labels) {
        auto* axis = new QCategoryAxis;
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        axis->setStartValue(times.lo);
        for (double t = times.lo; t <= times.hi + times.step / 2; t += times.step)
            axis->append(time_label(std::llround(t), times.step < 60e3), t);
        axis->setRange(times.lo, times.hi);
        axis->setLabelsVisible(labels);
        if (labels) axis->setTitleText(QStringLiteral("время лога"));
        return axis;
    };
    auto* y_axis = new QCategoryAxis;
    y_axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    y_axis->setStartValue(lo);
    for (double v = lo; v <= hi + degrees.step / 2; v += degrees.step)
        y_axis->append(QString::number(v, 'f', degrees.step < 1 ? 1 : 0), v);
    y_axis->setRange(lo, hi);
    y_axis->setTitleText(QStringLiteral("°C"));
    auto* row_axis = new QCategoryAxis;
    row_axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    row_axis->setStartValue(0);
    for (std::size_t i = 0; i < lanes.size(); ++i) row_axis->append(lanes[i].name, static_cast<double>(i + 1));
    row_axis->setRange(0, lanes_top);
    for (auto [into, x_axis, left] : {std::tuple{chart, time_axis(true), static_cast<QAbstractAxis*>(y_axis)},
                                      std::tuple{rows, time_axis(false), static_cast<QAbstractAxis*>(row_axis)}}) {
        into->addAxis(x_axis, Qt::AlignBottom);
        into->addAxis(left, Qt::AlignLeft);
        for (QAbstractSeries* series : into->series()) {
            series->attachAxis(x_axis);
            series->attachAxis(left);
        }
        into->setBackgroundRoundness(0);
    }
    // The legend at the side, an entry a line: a comparison's stops and marks do not fit in a row.
    chart->legend()->setAlignment(Qt::AlignRight);
    rows->legend()->setVisible(false);
    rows->setMargins(QMargins(10, 4, 10, 0));
    chart->setMargins(QMargins(10, 0, 10, 6));

    // One scene, the rows on top; their plot areas share their left and right edges, so that a
    // time is at one x in both.
    constexpr int kWidth = 1600, kHeight = 900;
    const int rows_h = 60 + 24 * static_cast<int>(lanes.size());
    QGraphicsScene scene;
    scene.setBackgroundBrush(Qt::white);
    scene.addItem(rows);
    scene.addItem(chart);
    rows->setGeometry(0, 0, kWidth, rows_h);
    chart->setGeometry(0, rows_h, kWidth, kHeight - rows_h);
    QGraphicsView view(&scene);
    view.setRenderHint(QPainter::Antialiasing);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.setSceneRect(0, 0, kWidth, kHeight);
    view.resize(kWidth, kHeight);
    // A view never shown lays its charts out at its first paint: without it they are drawn at
    // their minimum size, every label elided.
    (void)view.grab();
    const QRectF top = rows->plotArea(), main = chart->plotArea();
    const qreal left = std::max(top.left(), main.left()), right = std::min(top.right(), main.right());
    // Each chart's margins widened by what the other's axes or legend take beyond its own.
    for (auto [into, area] : {std::pair{rows, top}, std::pair{chart, main}}) {
        QMargins m = into->margins();
        m.setLeft(m.left() + static_cast<int>(std::lround(left - area.left())));
        m.setRight(m.right() + static_cast<int>(std::lround(area.right() - right)));
        into->setMargins(m);
    }
    QCoreApplication::processEvents();

    const QString file = QString::fromStdString(path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0) {
        QSvgGenerator svg;
        svg.setFileName(file);
        svg.setSize(QSize(kWidth, kHeight));
        svg.setViewBox(QRect(0, 0, kWidth, kHeight));
        svg.setTitle(QStringLiteral("tarnovit-replay"));
        svg.setResolution(96);  // the size a browser shows: the PNG's pixels
        QPainter painter;
        if (!painter.begin(&svg)) {
            error = "не удалось записать файл";
            return false;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, QRectF(0, 0, kWidth, kHeight), QRectF(0, 0, kWidth, kHeight));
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
