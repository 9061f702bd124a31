/*
 * Draws the journal's readings, thresholds, valve spans, stops and gaps over a time range, with
 * the newest record at the right edge. The window owns the data and the plot widget reads them
 * through a back pointer. Loader threads fill pieces of their own and hand them over by queued
 * calls, so the shown data change on the window's thread alone. The two newest files come first,
 * at full resolution; older ones are put in front on demand, as buckets. Live records and row
 * settings arrive by queued calls too, and geometry must be laid out before series are thinned or
 * marks placed.
 */
#include "ui/chart/ChartWindow.h"

#include "core/ControllerState.h"
#include "core/ThreadName.h"
#include "journal/Reader.h"

#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace tarnovit::ui {
namespace {

constexpr qint64 kMinute = 60000;
constexpr qint64 kHour = 60 * kMinute;
// Odd, so that a mark has a centre pixel with five pixels on either side of it.
constexpr int kMarkSize = 11;

// Readings solid, thresholds dashed, each in a hue of its own.
const QColor kReadingColours[5] = {QColor(200, 30, 30), QColor(30, 90, 200), QColor(20, 140, 60),
                                   QColor(150, 60, 170), QColor(150, 60, 170)};
const QColor kThresholdColours[5] = {QColor(240, 130, 0), QColor(0, 170, 190), QColor(140, 110, 40),
                                     QColor(230, 60, 150), QColor(110, 110, 110)};
// Part transparent, so that the grid drawn earlier shows through the band.
const QColor kBand(120, 200, 120, 70);
const QColor kStopColour(220, 0, 0);
const QColor kGapColour(150, 150, 150);

// Where the window's temperature panel takes each row: its label, reading display, threshold
// display and the reading whose sensor menu selects the column. The condenser output has one
// reading and two thresholds (stop and coil cooling), each a row of its own.
struct RowSource {
    int label, reading, threshold;
};
// The index here is also the index into both colour tables and into the rows the window keeps. The
// last two rows share reading 4 and differ in label and threshold.
constexpr RowSource kRowSources[5] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {5, 4, 4}, {4, 4, 5}};

// The lowest checked item 1..4 of the reading's sensor menu, else 5 (as the tick takes them).
int sensor_column(const ControllerState& s, int reading) {
    // Any reading other than 1 to 3 takes the last menu. The result 5 means that none of items 1
    // to 4 is checked; item 5 itself is not looked at.
    const Items5& menu = reading == 1 ? s.da : reading == 2 ? s.na : reading == 3 ? s.kub : s.kul;
    for (int k = 1; k <= 4; ++k)
        if (menu[k]) return k;
    return 5;
}

// Reads daily files into one piece, oldest first; ticks of `buckets_only` files are kept as
// buckets alone. False when cancelled.
bool read_into(chart::ChartData& d, const std::vector<std::string>& files, bool buckets_only,
               const std::atomic<bool>& cancel, QString& error) {
    // A file that does not open is skipped and the rest are still read, so the result stays true
    // and `error` names the last such file.
    for (const std::string& path : files) {
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            error = QString::fromStdString("журнал \"" + path + "\" не открывается: " + std::strerror(errno));
            continue;
        }
        std::string line;
        while (std::getline(f, line)) {
            // Asked on each line, so that the thread joining this loader waits for about one line
            // and not for a whole file. The flag carries no other data, so relaxed order is
            // enough.
            if (cancel.load(std::memory_order_relaxed)) return false;
            if (f.eof()) break;  // a last line without its LF: cut off mid-write
            // Lines the parser rejects are passed over without an error.
            if (auto r = journal::parse_line(line)) d.add(*r, buckets_only);
        }
    }
    return true;
}

// A step of 1, 2 or 5 times a power of ten near `raw`.
double nice_step(double raw) {
    // `raw` must be above zero for the logarithm. For 23 the power is 10 and the mantissa 2.3,
    // which gives 20; for 0.8 they are 0.1 and 8, which gives 1.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / p;
    return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

// Finds the first step that divides the span into no more than `ticks` parts. For one hour and 10
// ticks, 5 minutes gives 12 parts and is refused, 10 minutes gives 6 and is taken.
qint64 time_step(qint64 span_ms, int ticks) {
    static const qint64 steps[] = {kMinute,     2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
                                   kHour,       2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   24 * kHour,
                                   48 * kHour,  7 * 24 * kHour, 14 * 24 * kHour, 30 * 24 * kHour};
    for (qint64 s : steps)
        if (span_ms / s <= ticks) return s;
    // Spans too long even for the largest step still get that step, with more ticks than asked
    // for.
    return steps[std::size(steps) - 1];
}

} // namespace

// Reduces the controller's state to what the plot needs. The result is comparable, which lets the
// feed and the window drop updates that change nothing.
ChartRows chart_rows(const ControllerState& s) {
    ChartRows out;
    for (int i = 0; i < 5; ++i) {
        const RowSource& src = kRowSources[i];
        const Control* c = s.find_control("T(" + std::to_string(src.reading) + ")");
        out[i].name = QString::fromStdString(s.L[src.label]);
        // The last row shares its reading with the one before: drawn once.
        out[i].column = i == 4 ? 0 : sensor_column(s, src.reading);
        out[i].threshold = src.threshold;
        // A reading whose control is not found counts as active, so its lines are shown.
        out[i].active = !c || c->enabled;
    }
    return out;
}

// ---- The plot ---------------------------------------------------------------------------------

class ChartPlot : public QWidget {
public:
    explicit ChartPlot(ChartWindow* w) : QWidget(w), w_(w) {
        setObjectName(QStringLiteral("chart_view"));
        // Without tracking Qt reports moves only while a button is held, and the stop tips would
        // not follow a plain hover.
        setMouseTracking(true);
        setMinimumSize(320, 200);
        // Qt fills the widget with the palette's window colour before painting, so paintEvent
        // starts from a white ground.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }

    // The geometry of the last layout, for the window's questions.
    QRect plot;
    qint64 from = 0, to = 1;
    double lo = 0, hi = 100;
    int hover = -1;  // the stop whose tip is shown
    QRect tip;
    QString tip_text;

    // Sets the plot rectangle and the time range that x_of, thinned and mark_rect rely on. The
    // legend's height comes in as an argument because it depends on how its items wrap at the
    // current width.
    void layout_for(int legend_height) {
        const QFontMetrics fm(font());
        const int left = fm.horizontalAdvance(QStringLiteral("-000")) + 10;
        const int bottom = fm.height() + 8 + legend_height;
        // The lower bound of 10 pixels keeps the divisions by the plot's width and height away
        // from zero in a very small widget.
        plot = QRect(left, 8, std::max(10, width() - left - 10), std::max(10, height() - 8 - bottom));
        const auto r = w_->x_range();
        from = r.first;
        // At least 1 ms wide, since x_of divides by the difference.
        to = std::max(r.second, r.first + 1);
    }
    double x_of(qint64 t) const {
        return plot.left() + static_cast<double>(t - from) * plot.width() / static_cast<double>(to - from);
    }
    // Grows upwards: `lo` falls on the bottom row. paintEvent sets `lo` and `hi` from the visible
    // values, so a call before that would use the former scale.
    double y_of(double v) const { return plot.bottom() - (v - lo) * plot.height() / (hi - lo); }
    qint64 t_of(double x) const {
        return from + static_cast<qint64>((x - plot.left()) * static_cast<double>(to - from) / plot.width());
    }

    struct Line {
        int channel;
        QPen pen;
        QString name;
    };
    // The lines to draw, in row order, each reading before its threshold. Inactive rows and
    // channels that hold no value at all are left out, of the legend as well, because the legend
    // is built from this list.
    std::vector<Line> lines() const {
        std::vector<Line> out;
        const chart::ChartData& d = w_->data_;
        for (int i = 0; i < 5; ++i) {
            const ChartRow& row = w_->rows_[i];
            if (!row.active) continue;
            // Columns count from 1 and channels from 0, so column 3 is channel 2. The range test
            // comes first because has_channel indexes an array; it also drops the column 0 that
            // chart_rows gives the last row.
            if (row.column >= 1 && row.column <= 5 && d.has_channel(row.column - 1))
                out.push_back({row.column - 1, QPen(kReadingColours[i], 2), row.name});
            // Threshold 4 becomes channel 5 + 4 - 1 = 8.
            const int th = chart::kThresholdChannel + row.threshold - 1;
            if (row.threshold >= 1 && row.threshold <= 5 && d.has_channel(th)) {
                QPen dashed(kThresholdColours[i], 1.5, Qt::DashLine);
                out.push_back({th, dashed, row.name + QStringLiteral(" — порог")});
            }
        }
        return out;
    }

    // The legend's items laid out in rows under the axis; its height for the given width.
    struct LegendItem {
        QString text;
        int kind;  // 0 line, 1 band, 2 stop mark, 3 gap
        // Used by kind 0 alone; the other kinds have fixed colours.
        QPen pen;
    };
    std::vector<LegendItem> legend_items(const std::vector<Line>& ls) const {
        std::vector<LegendItem> out;
        for (const Line& l : ls) out.push_back({l.name, 0, l.pen});
        out.push_back({QStringLiteral("клапан открыт"), 1, {}});
        out.push_back({QStringLiteral("остановка"), 2, {}});
        out.push_back({QStringLiteral("нет данных"), 3, {}});
        return out;
    }
    // Places the items from left to right relative to the legend's own top and returns the height
    // needed. Pass null for `at` to measure without keeping positions; otherwise one position is
    // appended per item, in the same order.
    int legend_layout(const std::vector<LegendItem>& items, int width, std::vector<QPoint>* at) const {
        const QFontMetrics fm(font());
        const int h = fm.height() + 4;
        int x = 10, y = 0;
        for (const LegendItem& it : items) {
            // 28 pixels for the sample and its space, the same offset paintEvent uses for the
            // text, then 14 pixels before the next item.
            const int w = 28 + fm.horizontalAdvance(it.text) + 14;
            // An item wider than the whole row stays where it is when it is the first there;
            // wrapping it would just leave an empty row above.
            if (x > 10 && x + w > width - 10) {
                x = 10;
                y += h;
            }
            if (at) at->push_back({x, y});
            x += w;
        }
        return y + h + 4;
    }

    // Screen points of a thinned series, NaN where the line breaks; of a run of equal values
    // only its ends.
    std::vector<QPointF> polyline(const std::vector<chart::Point>& pts) const {
        std::vector<QPointF> out;
        out.reserve(pts.size());
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t k = 0; k < pts.size(); ++k) {
            if (std::isnan(pts[k].v)) {
                out.push_back({nan, nan});
                continue;
            }
            // For 20, 20, 20, 21 the middle 20 is dropped and the other three stay, which draws
            // the same line. A NaN neighbour equals nothing, so the points beside a break are
            // kept.
            const bool same_before = k > 0 && pts[k - 1].v == pts[k].v;
            const bool same_after = k + 1 < pts.size() && pts[k + 1].v == pts[k].v;
            if (same_before && same_after) continue;
            out.push_back({x_of(pts[k].t), y_of(pts[k].v)});
        }
        return out;
    }

    // Uses the range and width of the last layout, so layout_for must have run for the current
    // view. The minimum of 1 covers a plot that has no width yet.
    std::vector<chart::Point> thinned(int channel) const {
        return w_->data_.thin(channel, from, to, std::max(1, plot.width()));
    }

    // Gives an empty rectangle for an index past the end. Painting, hit testing and the tip's
    // position share this, so that the pointer meets the mark where it is drawn.
    QRect mark_rect(std::size_t i) const {
        const auto& stops = w_->data_.stops();
        if (i >= stops.size()) return {};
        // Inside the plot even at its edges: the last stop is often the newest record.
        const int half = kMarkSize / 2;
        const int x = std::clamp(static_cast<int>(std::lround(x_of(stops[i].at_ms))), plot.left() + half + 1,
                                 plot.right() - half - 1);
        return QRect(x - half, plot.top() + 3, kMarkSize, kMarkSize);
    }

    // The same geometry steps as at the start of paintEvent, without painting, so that questions
    // about the plot get current answers before the next repaint.
    void relayout() {
        const std::vector<Line> ls = lines();
        layout_for(legend_layout(legend_items(ls), width(), nullptr));
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const std::vector<Line> ls = lines();
        const std::vector<LegendItem> items = legend_items(ls);
        std::vector<QPoint> legend_at;
        const int legend_h = legend_layout(items, width(), &legend_at);
        // Must come before the series are thinned: it sets the range and the width in pixels that
        // they are thinned to.
        layout_for(legend_h);
        const chart::ChartData& d = w_->data_;

        // The series first: their values inside the range decide the temperature scale.
        std::vector<std::vector<chart::Point>> pts;
        // Both start at the wrong end of the number line, so the first real value replaces both.
        // If `vlo` is still infinite after the loop, nothing was read in the range and the scale
        // falls back to 0 to 100.
        double vlo = std::numeric_limits<double>::infinity(), vhi = -vlo;
        for (const Line& l : ls) {
            pts.push_back(thinned(l.channel));
            for (const chart::Point& pt : pts.back())
                if (!std::isnan(pt.v)) {
                    vlo = std::min<double>(vlo, pt.v);
                    vhi = std::max<double>(vhi, pt.v);
                }
        }
        if (!std::isfinite(vlo)) {
            vlo = 0;
            vhi = 100;
        }
        // Five per cent of the spread but at least 1, so a flat line still gets a scale of some
        // height. Values from 20 to 60 give a pad of 2 and a scale of 18 to 62; a steady 20 gives
        // 19 to 21.
        const double pad = std::max(1.0, (vhi - vlo) * 0.05);
        lo = std::floor(vlo - pad);
        hi = std::ceil(vhi + pad);

        const QFontMetrics fm(font());
        p.setRenderHint(QPainter::Antialiasing, false);
        // Grid and scales.
        const double step = nice_step((hi - lo) / std::max(2, plot.height() / (fm.height() * 2)));
        p.setPen(QColor(232, 234, 238));
        // Starts at the first multiple of the step inside the scale: with `lo` 18 and a step of 10
        // that is 20.
        for (double v = std::ceil(lo / step) * step; v <= hi; v += step) {
            const int y = static_cast<int>(std::lround(y_of(v)));
            p.setPen(QColor(232, 234, 238));
            p.drawLine(plot.left(), y, plot.right(), y);
            p.setPen(Qt::black);
            p.drawText(QRect(0, y - fm.height() / 2, plot.left() - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(v, 'f', step < 1 ? 1 : 0));
        }
        // The number of ticks follows from how many of the widest labels, with 16 pixels between
        // them, fit in the width.
        const qint64 tstep = time_step(to - from, std::max(2, plot.width() / (fm.horizontalAdvance("00.00 00:00") + 16)));
        const bool with_date = to - from > 6 * kHour;
        // Steps of a day and longer fall on local midnight; shorter ones on the local clock.
        const qint64 offset = QDateTime::fromMSecsSinceEpoch(from).offsetFromUtc() * 1000LL;
        // Rounds down to a step in local time, goes one step on and shifts back to Unix time. From
        // 10:07 with a step of 15 minutes the first tick is 10:15; a range that starts exactly on
        // a step has its first tick one step later.
        for (qint64 t = ((from + offset) / tstep + 1) * tstep - offset; t <= to; t += tstep) {
            const int x = static_cast<int>(std::lround(x_of(t)));
            p.setPen(QColor(232, 234, 238));
            p.drawLine(x, plot.top(), x, plot.bottom());
            p.setPen(Qt::black);
            const QString label = QDateTime::fromMSecsSinceEpoch(t).toString(
                with_date ? QStringLiteral("dd.MM HH:mm") : QStringLiteral("HH:mm"));
            const int lw = fm.horizontalAdvance(label);
            // Labels near the edges are pushed inwards, so that they stay whole inside the widget.
            const int lx = std::clamp(x - lw / 2, 0, width() - lw);
            p.drawText(lx, plot.bottom() + 4 + fm.ascent(), label);
        }
        // Whatever reaches past the visible range, such as a gap that began earlier, is cut at the
        // plot's edge from here until the restore.
        p.save();
        p.setClipRect(plot);
        // Valve bands: spans narrower than a pixel column merge with their neighbours.
        const auto& spans = d.spans();
        // Jumps to the first span that ends at or after the left edge. The binary search relies on
        // the spans being in time order without overlap.
        auto sp = std::lower_bound(spans.begin(), spans.end(), from,
                                   [](const chart::Span& s, qint64 t) { return s.to_ms < t; });
        double band_from = -1, band_to = -1;
        auto put_band = [&] {
            if (band_to >= band_from && band_from >= 0)
                p.fillRect(QRectF(band_from, plot.top(), std::max(1.0, band_to - band_from), plot.height()), kBand);
        };
        for (; sp != spans.end() && sp->from_ms <= to; ++sp) {
            const double a = x_of(sp->from_ms), b = x_of(sp->to_ms);
            if (band_from >= 0 && a <= band_to + 1) {
                band_to = std::max(band_to, b);
                continue;
            }
            put_band();
            band_from = a;
            band_to = b;
        }
        put_band();
        // Gaps: hatched, "нет данных"; a restart across one is named at its end.
        for (const chart::Gap& g : d.gaps()) {
            if (g.to_ms < from || g.from_ms > to) continue;
            // At least one pixel wide, so that a short gap in a long range can still be seen.
            const double a = x_of(g.from_ms), b = std::max(a + 1, x_of(g.to_ms));
            const QRectF r(a, plot.top(), b - a, plot.height());
            // An opaque ground under the hatching, which hides the grid and bands drawn before it;
            // the series and stops come later and lie on top.
            p.fillRect(r, QColor(240, 240, 240));
            p.fillRect(r, QBrush(kGapColour, Qt::BDiagPattern));
            const QString text = QStringLiteral("нет данных");
            if (r.width() > fm.horizontalAdvance(text) + 6) {
                p.setPen(QColor(90, 90, 90));
                p.drawText(r, Qt::AlignCenter, text);
            }
            if (g.restart) {
                p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
                p.drawLine(QPointF(b, plot.top()), QPointF(b, plot.bottom()));
                p.setPen(QColor(90, 90, 90));
                // After the line where there is room, else before it, inside the plot.
                const QString restart = QStringLiteral("перезапуск");
                const int w = fm.horizontalAdvance(restart);
                const double tx = b + 3 + w <= plot.right() ? b + 3 : std::max<double>(plot.left() + 2, b - 3 - w);
                p.drawText(QPointF(tx, plot.bottom() - 4), restart);
            }
        }
        // Lines, broken where a value was not read and across gaps. A dense series (a column of
        // pixels holds its lowest and highest value) is drawn with a thin pen without smoothing,
        // whose cost follows the pixels it covers; a steady stretch of a line is one segment.
        for (std::size_t i = 0; i < ls.size(); ++i) {
            const std::vector<QPointF> line = polyline(pts[i]);
            // More than one point per pixel column on average; thin gives two at most.
            const bool dense = pts[i].size() > static_cast<std::size_t>(plot.width());
            QPen pen = ls[i].pen;
            if (dense) {
                // In Qt a width of 0 means a pen one pixel wide.
                pen.setWidthF(pen.style() == Qt::SolidLine ? 1.0 : 0.0);
                pen.setCosmetic(true);
            }
            p.setRenderHint(QPainter::Antialiasing, !dense);
            p.setPen(pen);
            std::size_t from_i = 0;
            // Runs one step past the end so that the last stretch is drawn too. With a NaN at
            // index 3 of 6 points it draws points 0 to 2, then 4 and 5.
            for (std::size_t k = 0; k <= line.size(); ++k) {
                if (k < line.size() && !std::isnan(line[k].y())) continue;
                if (k > from_i) p.drawPolyline(line.data() + from_i, static_cast<int>(k - from_i));
                from_i = k + 1;
            }
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        // Stops: a mark each, inside the plot.
        for (std::size_t i = 0; i < d.stops().size(); ++i) {
            const qint64 at = d.stops()[i].at_ms;
            // The test is needed because mark_rect clamps to the plot: a stop outside the range
            // would otherwise show up as a mark at the edge.
            if (at < from || at > to) continue;
            p.setPen(QPen(kStopColour, 1));
            const int x = static_cast<int>(std::lround(x_of(at)));
            p.drawLine(x, plot.top(), x, plot.bottom());
            p.fillRect(mark_rect(i), kStopColour);
        }
        p.restore();
        p.setPen(QColor(120, 120, 120));
        // drawRect strokes one pixel beyond the given width and height, so the frame is shrunk to
        // lie on the plot's own border pixels.
        p.drawRect(plot.adjusted(0, 0, -1, -1));

        // The legend under the time axis.
        const int ly = plot.bottom() + fm.height() + 10;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The stored positions start at the legend's top, so they are moved down below the
            // time labels.
            const QPoint at(legend_at[i].x(), ly + legend_at[i].y());
            const int cy = at.y() + fm.height() / 2;
            const LegendItem& it = items[i];
            if (it.kind == 0) {
                p.setPen(it.pen);
                p.drawLine(at.x(), cy, at.x() + 22, cy);
            } else if (it.kind == 1) {
                p.fillRect(QRect(at.x(), cy - 5, 22, 10), kBand);
            } else if (it.kind == 2) {
                p.fillRect(QRect(at.x() + 6, cy - 5, 10, 10), kStopColour);
            } else {
                p.fillRect(QRect(at.x(), cy - 5, 22, 10), QBrush(kGapColour, Qt::BDiagPattern));
            }
            p.setPen(Qt::black);
            p.drawText(at.x() + 28, at.y() + fm.ascent(), it.text);
        }

        // The tool tip of the stop under the pointer, kept inside the plot.
        tip = {};
        tip_text.clear();
        // `hover` is kept between mouse moves while the data can be replaced, so the index is
        // checked again here.
        if (hover >= 0 && static_cast<std::size_t>(hover) < d.stops().size()) {
            tip_text = w_->stop_reason_near(d.stops()[static_cast<std::size_t>(hover)].at_ms);
            const QRect m = mark_rect(static_cast<std::size_t>(hover));
            const int max_w = std::max(40, plot.width() - 8);
            // Measured with the same wrapping and the same inner width that the text is drawn
            // with. The box then adds 5 pixels at each side and 4 above and below, which the
            // drawing takes off again.
            QRect text = fm.boundingRect(QRect(0, 0, max_w - 10, 1000), Qt::TextWordWrap, tip_text);
            QRect box(0, 0, text.width() + 10, text.height() + 8);
            box.moveTopLeft(QPoint(m.center().x() - box.width() / 2, m.bottom() + 4));
            // The right edge is corrected first and the left one last, so a box too wide for both
            // keeps its beginning in view.
            if (box.right() > plot.right() - 3) box.moveRight(plot.right() - 3);
            if (box.left() < plot.left() + 3) box.moveLeft(plot.left() + 3);
            tip = box;
            p.fillRect(box, QColor(255, 255, 225));
            p.setPen(QColor(80, 80, 80));
            p.drawRect(box.adjusted(0, 0, -1, -1));
            p.setPen(Qt::black);
            p.drawText(box.adjusted(5, 4, -5, -4), Qt::TextWordWrap, tip_text);
        }
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        int found = -1;
        const auto& stops = w_->data_.stops();
        for (std::size_t i = 0; i < stops.size(); ++i) {
            if (stops[i].at_ms < from || stops[i].at_ms > to) continue;
            // The mark is widened by 3 pixels to be easier to hit. Where marks overlap the later
            // stop wins, which is also the one painted on top.
            if (mark_rect(i).adjusted(-3, -3, 3, 3).contains(e->position().toPoint())) found = static_cast<int>(i);
        }
        // Repaints when the pointer enters or leaves a mark, not on each move, because a repaint
        // thins all the series again.
        if (found != hover) {
            hover = found;
            update();
        }
    }
    void leaveEvent(QEvent*) override {
        if (hover >= 0) {
            hover = -1;
            update();
        }
    }

private:
    // Not owned: the window is this widget's parent and deletes it.
    ChartWindow* w_;
};

// ---- The window -------------------------------------------------------------------------------

void ChartWindow::Feed::put(const journal::Record& r) {
    // Queued for the window's thread whatever thread the journal runs on; never waits.
    QMetaObject::invokeMethod(w_, [w = w_, r] { w->add(r); }, Qt::QueuedConnection);
}

// Called with each new snapshot, but queues work for the window only when the rows differ from
// those last sent. The comparison and the update happen under one lock, which is released before
// the call is queued.
void ChartWindow::RowsFeed::publish(const host::SnapshotPtr& snapshot) {
    const ChartRows rows = chart_rows(snapshot->state);
    {
        std::lock_guard lock(mu_);
        // `any_` lets the first rows through even if they equal the default ones.
        if (any_ && rows == last_) return;
        any_ = true;
        last_ = rows;
    }
    QMetaObject::invokeMethod(w_, [w = w_, rows] { w->set_rows(rows); }, Qt::QueuedConnection);
}

ChartWindow::ChartWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("chart_window"));
    setWindowTitle(QStringLiteral("График"));
    // Rows of a default state, so that the plot has names and columns before the first snapshot
    // arrives.
    rows_ = chart_rows(ControllerState{});
    // Fits the screen it opens on, also a small one at a large scale factor.
    QSize size(960, 560);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // On a screen with 800 x 480 available the window opens at 720 x 408; on a large one it
        // keeps 960 x 560.
        size = size.boundedTo(QSize(avail.width() * 9 / 10, avail.height() * 85 / 100));
    }
    resize(size);

    plot_ = new ChartPlot(this);
    range_box_ = new QComboBox(this);
    range_box_->setObjectName(QStringLiteral("chart_range"));
    // The order must match the values of Range, since the index is cast to it and back.
    range_box_->addItems({QStringLiteral("15 минут"), QStringLiteral("1 час"), QStringLiteral("весь запуск"),
                          QStringLiteral("весь журнал")});
    range_box_->setCurrentIndex(1);
    // `activated` comes from the user's choice and not from setCurrentIndex. So set_range can move
    // the box without calling itself again or marking the range as chosen by hand.
    connect(range_box_, &QComboBox::activated, this, [this](int i) {
        range_chosen_ = true;
        set_range(static_cast<Range>(i));
    });
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("chart_status"));
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Показать:"), this));
    top->addWidget(range_box_);
    top->addWidget(status_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(plot_, 1);
}

// The loaders use `this`, so they have to end before any member is destroyed.
ChartWindow::~ChartWindow() { join_loaders(); }

void ChartWindow::join_loaders() {
    // Set before joining, so that a loader in the middle of a file returns early and posts no
    // result.
    cancel_ = true;
    for (std::thread* t : {&recent_thread_, &older_thread_})
        if (t->joinable()) t->join();
}

// Adds records directly on the caller's thread; they must be in time order, as ChartData asks.
void ChartWindow::load(const std::vector<journal::Record>& records) {
    for (const journal::Record& r : records) data_.add(r);
    plot_->update();
}

void ChartWindow::load_journal(const std::string& dir) {
    // The thread is not joined after its work, so it stays joinable and a second call does
    // nothing.
    if (loading_recent_ || recent_thread_.joinable()) return;
    dir_ = dir;
    // Set before the thread starts: from here on add() also collects live records, which the merge
    // in recent_loaded needs.
    loading_recent_ = true;
    show_status();
    recent_thread_ = std::thread([this, dir] {
        name_this_thread("tarnovit-chart");
        const std::vector<std::string> files = journal::journal_files(dir);
        // With five files the split is 3: files 0 to 2 are left for later and 3 and 4 are read
        // now. With two or fewer nothing is left over.
        const std::size_t split = files.size() > 2 ? files.size() - 2 : 0;
        auto d = std::make_shared<chart::ChartData>();
        QString error;
        if (!read_into(*d, {files.begin() + static_cast<std::ptrdiff_t>(split), files.end()}, false, cancel_, error))
            return;
        auto older = std::make_shared<std::vector<std::string>>(files.begin(),
                                                                files.begin() + static_cast<std::ptrdiff_t>(split));
        QMetaObject::invokeMethod(
            this,
            [this, d, older, error] {
                // Has to be set before recent_loaded, which may call ask_older at once; that
                // returns without doing anything when the list is empty.
                older_files_ = *older;
                recent_loaded(d, error);
            },
            Qt::QueuedConnection);
    });
}

void ChartWindow::recent_loaded(std::shared_ptr<chart::ChartData> d, QString error) {
    // This run's records that came meanwhile follow the history; those the files already held
    // (the writer puts this run into today's file) are not taken twice.
    for (const journal::Record& r : live_)
        if (d->empty() || r.wall_ms > d->last_ms()) d->add(r);
    live_.clear();
    live_.shrink_to_fit();
    // Replaces whatever was shown during loading. Live records received in that time are not lost,
    // because they were merged into the new piece above.
    data_ = std::move(*d);
    // Cleared before the calls below, as ask_older refuses to start while the recent files are
    // loading.
    loading_recent_ = false;
    load_error_ = error;
    // A hidden window leaves the choice to showEvent.
    if (!range_chosen_ && isVisible()) {
        range_chosen_ = true;
        set_range(range_for_run());
    }
    // If set_range has just started an older load, this second request returns at its first test.
    if (range_ == Range::All || (range_ == Range::Run && !data_.run_start_ms())) ask_older();
    show_status();
    plot_->update();
}

void ChartWindow::ask_older() {
    // One older load at a time, and none before the recent files are in, since the older piece
    // goes in front of them.
    if (loading_recent_ || loading_older_ || older_done_ || older_files_.empty()) return;
    // The former thread has already posted its result, so this wait is short. Assigning to a
    // std::thread that is still joinable would end the program.
    if (older_thread_.joinable()) older_thread_.join();
    loading_older_ = true;
    show_status();
    // The whole journal for "весь журнал"; for the run, from the last file that holds its start.
    const bool all = range_ == Range::All;
    older_thread_ = std::thread([this, files = older_files_, all] {
        name_this_thread("tarnovit-chart");
        std::size_t begin = 0;
        // Walks back from the newest of the older files to one that contains a system start. With
        // five files and a start in file 3 it looks at 4, then 3, and reads both. If none holds a
        // start, `begin` reaches 0 and all are read.
        if (!all) {
            begin = files.size();
            while (begin > 0) {
                if (cancel_) return;
                std::ifstream f(files[begin - 1], std::ios::binary);
                std::stringstream ss;
                ss << f.rdbuf();
                --begin;
                if (ss.str().find(",system_start,") != std::string::npos) break;
            }
        }
        auto d = std::make_shared<chart::ChartData>();
        QString error;
        const std::vector<std::string> take(files.begin() + static_cast<std::ptrdiff_t>(begin), files.end());
        if (!read_into(*d, take, true, cancel_, error)) return;
        // The number of files in front of those just read; older_loaded cuts its list to this
        // length, so they are not read twice.
        const std::size_t kept = begin;
        QMetaObject::invokeMethod(this, [this, d, kept, error] { older_loaded(d, kept, error); }, Qt::QueuedConnection);
    });
}

void ChartWindow::older_loaded(std::shared_ptr<chart::ChartData> d, std::size_t files, QString error) {
    data_.prepend(std::move(*d));
    older_files_.resize(files);
    loading_older_ = false;
    if (older_files_.empty()) older_done_ = true;
    if (!error.isEmpty()) load_error_ = error;
    // The user may have switched to the whole journal while just the run was loading; the files
    // still left are then fetched now. This works because the loading flag was cleared above.
    if (range_ == Range::All && !older_files_.empty()) ask_older();
    show_status();
    plot_->update();
}

void ChartWindow::show_status() {
    QString text;
    // A load in progress hides an earlier error, which appears once loading ends.
    if (loading_recent_) text = QStringLiteral("журнал загружается…");
    else if (loading_older_) text = QStringLiteral("загружаются прежние дни журнала…");
    else if (!load_error_.isEmpty()) text = load_error_;
    status_->setText(text);
}

void ChartWindow::add(const journal::Record& r) {
    // Kept twice during loading: in data_ to be shown at once, and in live_ to outlast the
    // replacement of data_.
    if (loading_recent_) live_.push_back(r);
    data_.add(r);
    if (isVisible()) plot_->update();
}

void ChartWindow::set_rows(const ChartRows& rows) {
    if (rows == rows_) return;
    rows_ = rows;
    // Other names or line counts can wrap the legend differently and so change the plot's height.
    plot_->relayout();
    plot_->update();
}

ChartWindow::Range ChartWindow::range_for_run() const {
    // A start of 0 stands for unknown. If the data begin in the middle of a run, its first known
    // record serves as the start.
    const qint64 start = data_.run_start_ms() ? data_.run_start_ms() : data_.began_running() ? data_.first_ms() : 0;
    if (!start) return Range::Hour;
    const qint64 length = data_.last_ms() - start;
    // A run of 40 minutes gets the hour view, one of 3 hours the run view.
    if (length <= 15 * kMinute) return Range::Quarter;
    if (length <= kHour) return Range::Hour;
    return Range::Run;
}

void ChartWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The first range is picked once, when the window is visible and the data are ready. Whichever
    // comes last decides whether this or recent_loaded does it.
    if (!range_chosen_ && !loading_recent_ && !data_.empty()) {
        range_chosen_ = true;
        set_range(range_for_run());
    }
    plot_->relayout();
}

QString ChartWindow::stop_reason_near(qint64 ms) const {
    const Stop* best = nullptr;
    // Compares all stops; of two equally near the earlier in the list is kept.
    for (const Stop& s : data_.stops())
        if (!best || std::llabs(s.at_ms - ms) < std::llabs(best->at_ms - ms)) best = &s;
    if (!best) return {};
    return QDateTime::fromMSecsSinceEpoch(best->at_ms).toString(QStringLiteral("HH:mm:ss")) + " " +
           QString::fromStdString(best->reason);
}

void ChartWindow::set_range(Range range) {
    range_ = range;
    const int index = static_cast<int>(range);
    if (range_box_->currentIndex() != index) range_box_->setCurrentIndex(index);
    // For the run view older files are needed only when the data begin with the run already going
    // and hold no start of their own.
    if (range == Range::All || (range == Range::Run && !data_.run_start_ms() && data_.began_running())) ask_older();
    plot_->relayout();
    plot_->update();
}

std::pair<qint64, qint64> ChartWindow::x_range() const {
    const bool any = !data_.empty();
    // The right edge is the newest record and not the clock, so the view stands still while no
    // records come. The clock serves just for an empty chart.
    const qint64 now = any ? data_.last_ms() : QDateTime::currentMSecsSinceEpoch();
    qint64 from = now - (range_ == Range::Quarter ? 15 * kMinute : kHour);
    if (range_ == Range::Run) from = data_.run_start_ms() ? data_.run_start_ms() : any ? data_.first_ms() : now - kHour;
    if (range_ == Range::All) from = any ? data_.first_ms() : now - kHour;
    // At least one minute wide: with a single record the range runs from that record to one minute
    // after it.
    return {from, std::max(now, from + kMinute)};
}

QWidget* ChartWindow::plot() const { return plot_; }
QRect ChartWindow::plot_rect() const { return plot_->plot; }
// Thins for the last layout, as paintEvent does, so the points match what was drawn as long as the
// data have not changed since.
std::vector<chart::Point> ChartWindow::drawn(int channel) const { return plot_->thinned(channel); }
QRect ChartWindow::stop_mark_rect(std::size_t stop) const { return plot_->mark_rect(stop); }
QRect ChartWindow::tip_rect() const { return plot_->tip; }
QString ChartWindow::tip_text() const { return plot_->tip_text; }

} // namespace tarnovit::ui
