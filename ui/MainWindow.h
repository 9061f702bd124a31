#pragma once
// The operator's window. Every control shows the field of the controller's state that bears its
// name, and sends the operator's events to the controller by that name. The controller runs on
// its own thread (host/): the window posts the events to it and shows the snapshots it publishes
// after every event, at most once per display frame and only the fields that changed. The window
// never touches the live state.

#include "core/ControllerState.h"
#include "host/Snapshot.h"
#include "ui/Twips.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollBar;
class QTextEdit;

namespace tarnovit {
class Controller;
struct FieldInfo;
}

namespace tarnovit::host {
class ControllerThread;
class SnapshotHub;
}

namespace tarnovit::ui {

class DesignArea;
class FocusFrame;
class Panel;
class PathPanel;
class Shape;

class MainWindow : public QMainWindow {
public:
    MainWindow(host::ControllerThread& host, host::SnapshotHub& hub, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Window creation: the controller's Initialize and Load events are posted; the window shows
    // their snapshot when it comes. The window itself is shown by the caller.
    void start();
    // Shows the latest snapshot now (what changed since the one shown before): texts, values,
    // colours, enables, visibility, views, check marks.
    void refresh();
    // What the window shows: the state of the snapshot shown last (the defaults before the first).
    const ControllerState& shown() const { return shown_ ? shown_->state : blank_; }
    host::SnapshotPtr shown_snapshot() const { return shown_; }

    // The operator's events, each delivered through the host.
    void click(const std::string& name);
    void change_scale(const std::string& name, int value);
    void edit_text(const std::string& name, const std::string& text);

    host::ControllerThread& host() { return host_; }
    const Twips& twips() const { return tw_; }
    PathPanel* path_panel(int panel) const { return panel == 1 ? path1_ : path2_; }
    QAction* action(const QString& name) const;
    // The key of "Стоп системы", anywhere in the program.
    static constexpr int kStopKey = Qt::Key_F12;
    FocusFrame* focus_frame() const { return focus_frame_; }
    QMenu* menu(const QString& name) const;
    QWidget* design_area() const;
    // The standing lines of what is not wired, below the panels; hidden while all is wired.
    QLabel* unwired_label() const { return unwired_; }

    // Called when the window is asked to close (Alt+F4, Ctrl+Q); the window stays open until
    // close_for_good(), so that the owner can stop the system first.
    std::function<void()> on_close_request;
    // The menu "График": the owner shows the chart window.
    std::function<void()> on_chart;
    void close_for_good();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    struct TextView { const FieldInfo* f; QLabel* w; };
    struct Edit { const FieldInfo* f; QLineEdit* w; };
    struct ScaleView { const FieldInfo* f; QScrollBar* w; };
    struct Check { const FieldInfo* f; QCheckBox* w; };
    struct Mark { const FieldInfo* f; QAction* a; };
    struct Named { std::string name; QWidget* w; };
    struct MenuView { std::string name; QMenu* m; };

    void build_menus();
    void build_temperature_panel();
    void build_parameter_panel();
    void build_service_panel();
    void build_path_panels();
    void apply_window_flags(bool top_most);
    int show_unwired(const ControllerState& s, const QSize& size);
    void snapshot_arrived();
    void post(std::function<void(Controller&)> event);

    // Builders: each names its widget after its control and records its binding.
    QLabel* static_label(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h,
                         Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, bool wrap = false);
    QLabel* row_label(QWidget* parent, const QString& text, int x, int field_y, int w, int pitch);
    QLabel* view(QWidget* parent, const char* field, int x, int y, int w, int h, bool value_style);
    QLineEdit* edit(QWidget* parent, const char* field, int x, int y, int w, int h, bool locked = false);
    QScrollBar* scale(QWidget* parent, const char* field, int x, int y, int w = 255, int h = 285);
    QCheckBox* check(QWidget* parent, const char* field, const QString& caption, int x, int y, int w, int h);
    QWidget* button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h);
    void watch(const std::string& control, QWidget* w);

    class Feed;
    host::ControllerThread& host_;
    host::SnapshotHub& hub_;
    std::unique_ptr<Feed> feed_;
    ControllerState blank_;
    host::SnapshotPtr shown_;
    host::SnapshotPtr drawn_;  // the snapshot whose values the widgets hold; null: none yet
    QTimer frame_timer_;
    QElapsedTimer since_refresh_;
    int frame_ms_ = 16;
    // Text edits posted and not yet run: a field being typed into is not set back meanwhile.
    std::shared_ptr<std::atomic<int>> edits_in_flight_ = std::make_shared<std::atomic<int>>(0);
    Twips tw_;
    DesignArea* area_ = nullptr;
    QWidget* view_ = nullptr;
    Shape* shape_ = nullptr;
    FocusFrame* focus_frame_ = nullptr;
    Panel* lpt_ = nullptr;  // the pin panel, LPT_status
    QTextEdit* news_ = nullptr;
    QLabel* unwired_ = nullptr;
    // The take-off thresholds as the air's pressure moves them, in the news frame's caption
    // line; hidden while that correction is off.
    QLabel* pressure_ = nullptr;
    QLabel* t_rows_[5] = {};  // reading displays T(1)..T(4)
    PathPanel* path1_ = nullptr;
    PathPanel* path2_ = nullptr;
    bool path_open_[3] = {};
    unsigned report_shown_ = 0;  // the settings report last shown in a box (its seq)

    std::vector<TextView> texts_;
    std::vector<Edit> edits_;
    std::vector<ScaleView> scales_;
    std::vector<Check> checks_;
    std::vector<Mark> marks_;
    std::vector<Named> controls_;
    std::vector<Named> panels_;
    struct PanelSeen { bool known = false; bool visible = false; };
    std::vector<PanelSeen> panel_seen_;
    std::vector<MenuView> menus_;
    std::vector<QAction*> actions_;

    QObject* page_keys_ = nullptr;  // Page Up / Page Down of the scales
    char decimal_sep_ = '.';        // of the threshold displays
    bool refreshing_ = false;
    bool closing_ = false;
    bool top_most_ = false;
};

// Scroll bars grow upwards where the scale's top value is the larger: the widget then holds the
// negated value, so that its top arrow raises the value.
int scale_to_widget(int value, bool grows_up);
int widget_to_scale(int value, bool grows_up);

} // namespace tarnovit::ui
