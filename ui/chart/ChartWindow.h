#pragma once
// The chart of the run: the readings and thresholds of the window's temperature rows over time,
// the take-off valve's open spans as shaded bands, the stops as marks whose tool tip gives the
// reason, the stretches without ticks as hatched gaps ("нет данных", and "перезапуск" where the
// program started anew). Built from journal records: the journal's history, read on a thread of
// its own, then every new record as the journal gets it. The feed may be called from any
// thread; it only queues the record for the window's thread, so the controller never waits for
// the chart. Drawing costs what the plot's pixels cost, whatever the length of the history.

#include "host/Snapshot.h"
#include "journal/Record.h"
#include "journal/Writer.h"
#include "ui/chart/ChartData.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;

namespace tarnovit {
struct ControllerState;
}

namespace tarnovit::ui {

class ChartPlot;

// A row of the window's temperature panel as the chart draws it.
struct ChartRow {
    QString name;
    int column = 0;     // the journal's reading column 1..5 that the sensor menu selects; 0: none
    int threshold = 0;  // V(1)..V(5)
    bool active = true; // the row's reading display is enabled
    bool operator==(const ChartRow&) const = default;
};
using ChartRows = std::array<ChartRow, 5>;
// The rows as the window names them and the sensor menus select their columns now.
ChartRows chart_rows(const ControllerState& s);

class ChartWindow : public QWidget {
public:
    explicit ChartWindow(QWidget* parent = nullptr);
    ~ChartWindow() override;

    // Records (oldest first) taken at once on the calling thread: for tests and small histories.
    void load(const std::vector<journal::Record>& records);
    // The journal's last two daily files, read on a thread of their own; the window gets the
    // result as one ready piece. Older files are read, on a thread as well, when a range asks.
    void load_journal(const std::string& dir);
    bool loading() const { return loading_recent_ || loading_older_; }
    void add(const journal::Record& r);
    journal::RecordSink& feed() { return feed_; }
    // Follows the window's row names and sensor menus: a snapshot sink for the controller's hub.
    host::SnapshotSink& rows_feed() { return rows_feed_; }
    void set_rows(const ChartRows& rows);
    const ChartRows& rows() const { return rows_; }

    enum class Range { Quarter, Hour, Run, All };  // 15 min, 1 h, since the last start, the journal
    void set_range(Range range);
    Range range() const { return range_; }
    // The range the window opens on, in place of the smallest that holds the run.
    void open_on(Range range) {
        range_chosen_ = true;
        set_range(range);
    }
    // The smallest of 15 min, 1 h and the whole run that holds the run.
    Range range_for_run() const;
    std::pair<qint64, qint64> x_range() const;

    using Span = chart::Span;
    using Stop = chart::Stop;
    const std::vector<Span>& valve_spans() const { return data_.spans(); }
    const std::vector<Stop>& stops() const { return data_.stops(); }
    const std::vector<chart::Gap>& gaps() const { return data_.gaps(); }
    const chart::ChartData& data() const { return data_; }
    // The reason of the stop nearest to a time, for the tool tip.
    QString stop_reason_near(qint64 ms) const;

    // What the plot draws, in its own coordinates: the plot area, a series as thinned for it
    // (channel as in ChartData), the mark of a stop, the tool tip shown.
    QWidget* plot() const;
    QRect plot_rect() const;
    std::vector<chart::Point> drawn(int channel) const;
    QRect stop_mark_rect(std::size_t stop) const;
    QRect tip_rect() const;
    QString tip_text() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    friend class ChartPlot;
    class Feed : public journal::RecordSink {
    public:
        explicit Feed(ChartWindow* w) : w_(w) {}
        void put(const journal::Record& r) override;

    private:
        ChartWindow* w_;
    };
    class RowsFeed : public host::SnapshotSink {
    public:
        explicit RowsFeed(ChartWindow* w) : w_(w) {}
        void publish(const host::SnapshotPtr& snapshot) override;

    private:
        ChartWindow* w_;
        std::mutex mu_;
        ChartRows last_{};
        bool any_ = false;
    };

    void recent_loaded(std::shared_ptr<chart::ChartData> d, QString error);
    void older_loaded(std::shared_ptr<chart::ChartData> d, std::size_t files, QString error);
    void ask_older();
    void join_loaders();
    void show_status();

    Feed feed_{this};
    RowsFeed rows_feed_{this};
    chart::ChartData data_;
    ChartRows rows_;
    ChartPlot* plot_ = nullptr;
    QComboBox* range_box_ = nullptr;
    QLabel* status_ = nullptr;
    Range range_ = Range::Hour;
    bool range_chosen_ = false;  // by the operator, or on the first showing with data
    QString load_error_;

    // The journal's history: the directory, the daily files older than those read at start
    // (paths, oldest first), and the records of this run that came while the history loaded.
    std::string dir_;
    std::vector<std::string> older_files_;
    bool loading_recent_ = false, loading_older_ = false, older_done_ = false;
    std::vector<journal::Record> live_;
    std::atomic<bool> cancel_{false};
    std::thread recent_thread_, older_thread_;
};

} // namespace tarnovit::ui
