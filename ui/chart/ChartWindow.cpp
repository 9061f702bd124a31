#include "ui/chart/ChartWindow.h"

#include "core/Numbers.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnovit::ui {
namespace {

constexpr qint64 kMinute = 60000;
constexpr double kStopMarkY = 0.93;  // on the band axis 0..1

const char* const kThresholdNames[5] = {"порог дефлегматора V(1)", "порог насадки V(2)", "предел бака V(3)",
                                        "перегрев холодильника V(4)", "охлаждение змеевика V(5)"};
const QColor kReadingColours[5] = {QColor(200, 30, 30), QColor(30, 90, 200), QColor(20, 140, 60),
                                   QColor(150, 60, 170), QColor(210, 120, 0)};
const QColor kThresholdColours[5] = {QColor(120, 0, 0), QColor(0, 40, 140), QColor(0, 90, 30), QColor(90, 20, 110),
                                     QColor(130, 70, 0)};

bool value_of(const std::string& text, double& v) {
    if (text.empty()) return false;
    v = numbers::parse_prefix(text);
    return std::isfinite(v);
}

} // namespace

void ChartWindow::Feed::put(const journal::Record& r) {
    // Queued for the window's thread whatever thread the journal runs on; never waits.
    QMetaObject::invokeMethod(w_, [w = w_, r] { w->add(r); }, Qt::QueuedConnection);
}

ChartWindow::ChartWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("chart_window"));
    setWindowTitle(QStringLiteral("График"));
    resize(960, 560);

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignRight);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    x_ = new QDateTimeAxis;
    x_->setFormat(QStringLiteral("HH:mm"));
    x_->setTitleText(QStringLiteral("время"));
    y_ = new QValueAxis;
    y_->setTitleText(QStringLiteral("°C"));
    y_->setLabelFormat(QStringLiteral("%.0f"));
    band_y_ = new QValueAxis;
    band_y_->setRange(0, 1);
    band_y_->setVisible(false);
    chart_->addAxis(x_, Qt::AlignBottom);
    chart_->addAxis(y_, Qt::AlignLeft);
    chart_->addAxis(band_y_, Qt::AlignRight);

    // The bands first, so that the lines are drawn over them.
    band_ = new QLineSeries(this);
    auto* bands = new QAreaSeries(band_);
    bands->setName(QStringLiteral("клапан открыт"));
    bands->setColor(QColor(120, 200, 120, 70));
    bands->setBorderColor(QColor(120, 200, 120, 0));
    chart_->addSeries(bands);
    bands->attachAxis(x_);
    bands->attachAxis(band_y_);

    for (int k = 0; k < 5; ++k) {
        readings_[k] = new QLineSeries;
        readings_[k]->setName(QStringLiteral("датчик %1").arg(k + 1));
        readings_[k]->setPen(QPen(kReadingColours[k], 2));
        thresholds_[k] = new QLineSeries;
        thresholds_[k]->setName(QString::fromUtf8(kThresholdNames[k]));
        QPen dashed(kThresholdColours[k], 1, Qt::DashLine);
        thresholds_[k]->setPen(dashed);
        for (QLineSeries* s : {readings_[k], thresholds_[k]}) {
            chart_->addSeries(s);
            s->attachAxis(x_);
            s->attachAxis(y_);
        }
    }
    stop_marks_ = new QScatterSeries;
    stop_marks_->setName(QStringLiteral("остановка"));
    stop_marks_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    stop_marks_->setMarkerSize(11);
    stop_marks_->setColor(QColor(220, 0, 0));
    chart_->addSeries(stop_marks_);
    stop_marks_->attachAxis(x_);
    stop_marks_->attachAxis(band_y_);
    connect(stop_marks_, &QScatterSeries::hovered, this, [this](const QPointF& p, bool on) {
        if (on) QToolTip::showText(QCursor::pos(), stop_reason_near(static_cast<qint64>(p.x())), view_);
        else QToolTip::hideText();
    });

    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("chart_view"));
    view_->setRenderHint(QPainter::Antialiasing);

    range_box_ = new QComboBox(this);
    range_box_->setObjectName(QStringLiteral("chart_range"));
    range_box_->addItems({QStringLiteral("15 минут"), QStringLiteral("1 час"), QStringLiteral("весь запуск")});
    range_box_->setCurrentIndex(1);
    connect(range_box_, &QComboBox::currentIndexChanged, this, [this](int i) {
        set_range(i == 0 ? Range::Quarter : i == 1 ? Range::Hour : Range::Run);
    });
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Показать:"), this));
    top->addWidget(range_box_);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(view_, 1);
    update_axes();
}

ChartWindow::~ChartWindow() = default;

void ChartWindow::load(const std::vector<journal::Record>& records) {
    for (const journal::Record& r : records) take(r);
    update_bands();
    update_axes();
}

void ChartWindow::add(const journal::Record& r) {
    take(r);
    update_bands();
    update_axes();
}

void ChartWindow::take(const journal::Record& r) {
    const qint64 t = r.wall_ms;
    if (!any_) first_ms_ = t;
    any_ = true;
    last_ms_ = std::max(last_ms_, t);
    if (!r.event) {
        for (int k = 0; k < 5; ++k) {
            double v = 0;
            if (value_of(r.readings[k], v)) readings_[k]->append(static_cast<qreal>(t), v);
            if (value_of(r.thresholds[k], v)) thresholds_[k]->append(static_cast<qreal>(t), v);
        }
    } else if (r.rule == "valve_open") {
        if (spans_.empty() || !spans_.back().open) spans_.push_back({t, t, true});
    } else if (r.rule == "valve_close") {
        if (!spans_.empty() && spans_.back().open) {
            spans_.back().to_ms = t;
            spans_.back().open = false;
        }
    } else if (r.rule == "system_start") {
        run_start_ms_ = t;
    } else if (r.rule.rfind("stop", 0) == 0) {
        stops_.push_back({t, QString::fromStdString(r.rule), QString::fromStdString(r.reason)});
        stop_marks_->append(static_cast<qreal>(t), kStopMarkY);
    }
    if (!spans_.empty() && spans_.back().open) spans_.back().to_ms = last_ms_;
}

QString ChartWindow::stop_reason_near(qint64 ms) const {
    const Stop* best = nullptr;
    for (const Stop& s : stops_)
        if (!best || std::llabs(s.at_ms - ms) < std::llabs(best->at_ms - ms)) best = &s;
    if (!best) return {};
    return QDateTime::fromMSecsSinceEpoch(best->at_ms).toString(QStringLiteral("HH:mm:ss")) + " " + best->reason;
}

void ChartWindow::set_range(Range range) {
    range_ = range;
    const int index = range == Range::Quarter ? 0 : range == Range::Hour ? 1 : 2;
    if (range_box_->currentIndex() != index) range_box_->setCurrentIndex(index);
    update_axes();
}

void ChartWindow::update_bands() {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(spans_.size()) * 4);
    for (const Span& s : spans_) {
        points.append({static_cast<qreal>(s.from_ms), 0});
        points.append({static_cast<qreal>(s.from_ms), 1});
        points.append({static_cast<qreal>(s.to_ms), 1});
        points.append({static_cast<qreal>(s.to_ms), 0});
    }
    band_->replace(points);
}

void ChartWindow::update_axes() {
    const qint64 now = any_ ? last_ms_ : QDateTime::currentMSecsSinceEpoch();
    qint64 from = now - (range_ == Range::Quarter ? 15 * kMinute : 60 * kMinute);
    if (range_ == Range::Run) from = run_start_ms_ ? run_start_ms_ : (any_ ? first_ms_ : now - 60 * kMinute);
    qint64 to = std::max(now, from + kMinute);
    x_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    // A series without a point (a sensor column the logger leaves empty) takes no room in the legend.
    for (QLineSeries* s : readings_)
        for (QLegendMarker* m : chart_->legend()->markers(s)) m->setVisible(s->count() > 0);
    x_->setFormat(to - from > 6 * 60 * kMinute ? QStringLiteral("dd.MM HH:mm") : QStringLiteral("HH:mm"));

    // The temperatures shown decide the scale: readings and thresholds inside the time range.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    auto scan = [&](QLineSeries* s) {
        const int n = s->count();
        // The points are in time order: walk back from the newest until the range begins.
        for (int i = n - 1; i >= 0; --i) {
            const QPointF p = s->at(i);
            if (p.x() < static_cast<qreal>(from)) break;
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
        }
    };
    for (int k = 0; k < 5; ++k) {
        scan(readings_[k]);
        scan(thresholds_[k]);
    }
    if (!std::isfinite(lo)) {
        lo = 0;
        hi = 100;
    }
    const double pad = std::max(1.0, (hi - lo) * 0.05);
    y_->setRange(std::floor(lo - pad), std::ceil(hi + pad));
}

} // namespace tarnovit::ui
