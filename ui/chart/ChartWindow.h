#pragma once
// The chart of the run: the five readings and the five thresholds over time, the take-off
// valve's open spans as shaded bands, the stops as marks whose tool tip gives the reason. Built
// from journal records: the journal's history at start, then every new record as the journal
// gets it. The feed may be called from any thread; it only queues the record for the window's
// thread, so the controller never waits for the chart.

#include "journal/Record.h"
#include "journal/Writer.h"

#include <QWidget>

#include <mutex>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace tarnovit::ui {

class ChartWindow : public QWidget {
public:
    explicit ChartWindow(QWidget* parent = nullptr);
    ~ChartWindow() override;

    // The journal so far (oldest first), then records one by one as they come.
    void load(const std::vector<journal::Record>& records);
    void add(const journal::Record& r);
    journal::RecordSink& feed() { return feed_; }

    enum class Range { Quarter, Hour, Run };  // 15 min, 1 h, since the last start
    void set_range(Range range);

    struct Span {
        qint64 from_ms = 0, to_ms = 0;  // Unix ms; an open span ends at the newest record
        bool open = false;
    };
    struct Stop {
        qint64 at_ms = 0;
        QString rule, reason;
    };
    const std::vector<Span>& valve_spans() const { return spans_; }
    const std::vector<Stop>& stops() const { return stops_; }
    QChart* chart() const { return chart_; }
    // The reason of the stop nearest to a time, for the tool tip.
    QString stop_reason_near(qint64 ms) const;

private:
    class Feed : public journal::RecordSink {
    public:
        explicit Feed(ChartWindow* w) : w_(w) {}
        void put(const journal::Record& r) override;

    private:
        ChartWindow* w_;
    };

    void take(const journal::Record& r);
    void update_bands();
    void update_axes();

    Feed feed_{this};
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QComboBox* range_box_ = nullptr;
    QDateTimeAxis* x_ = nullptr;
    QValueAxis* y_ = nullptr;
    QValueAxis* band_y_ = nullptr;
    QLineSeries* readings_[5] = {};
    QLineSeries* thresholds_[5] = {};
    QLineSeries* band_ = nullptr;
    QScatterSeries* stop_marks_ = nullptr;
    std::vector<Span> spans_;
    std::vector<Stop> stops_;
    qint64 first_ms_ = 0, last_ms_ = 0, run_start_ms_ = 0;
    bool any_ = false;
    Range range_ = Range::Hour;
};

} // namespace tarnovit::ui
