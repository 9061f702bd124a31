#include "ui/MainWindow.h"

#include "core/Controller.h"
#include "core/ControllerState.h"
#include "core/Numbers.h"
#include "host/ControllerThread.h"
#include "host/SnapshotHub.h"
#include "host/StateView.h"
#include "ui/FocusFrame.h"
#include "regulation/Pressure.h"
#include "ui/Fonts.h"
#include "ui/PathPanel.h"
#include "ui/Widgets.h"

#include <QAction>

#include <algorithm>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <mutex>
#include <utility>
#include <stdexcept>

namespace tarnovit::ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }
QColor qc(const Colour& c) { return QColor(c.r, c.g, c.b); }

// Text of a multi-line field as a text box shows it: CR LF and lone CR end lines.
QString lines_text(const std::string& s) {
    QString t = qs(s);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

const FieldInfo& field(const char* name) {
    const FieldInfo* f = find_field(name);
    // A control without its field is a mistake in this file, not an operator's input.
    if (!f) throw std::logic_error(std::string("the window names an unknown field ") + name);
    return *f;
}

std::string idx(const char* base, int i) { return std::string(base) + "(" + std::to_string(i) + ")"; }

Twips screen_twips() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? Twips(s->logicalDotsPerInchX(), s->logicalDotsPerInchY()) : Twips();
}

// The menu tree: name, caption, children.
struct MenuEntry {
    std::string name;
    QString caption;
    std::vector<MenuEntry> items;
};

std::vector<MenuEntry> five(const char* base) {
    static const char* const captions[] = {"первый датчик", "второй датчик", "третий датчик", "четвертый датчик",
                                           "пятый датчик"};
    std::vector<MenuEntry> v;
    for (int i = 1; i <= 5; ++i) v.push_back({idx(base, i), qs(captions[i - 1]), {}});
    return v;
}

std::vector<MenuEntry> pins(const char* base) {
    std::vector<MenuEntry> v;
    for (int i = 1; i <= 8; ++i) v.push_back({idx(base, i), QStringLiteral("Ножку № %1").arg(i + 1), {}});
    return v;
}

std::vector<MenuEntry> menu_tree() {
    return {
        {"file", "File",
         {{"fi", "Задать путь и имя лог-файла", {}}, {"tk", "Задать путь и имя ТемпКипера", {}}}},
        {"Tune", "Tunes",
         {
             {"otbor", "Тип отбора",
              {{"liquid", "Жидклсть", {}}, {"par", "Пар", {}}, {"SHIM", "Широтно-импульсное управление", {}}}},
             {"rasp", "Расположение датчиков",
              {{"def", "В дефлегматоре", five("da")},
               {"nas", "В насадке", five("na")},
               {"bak", "В баке", five("kub")},
               {"kuler", "Спирт на выходе (холодильник)", five("kul")}}},
             {"TuneStart", "Управлять :",
              {{"opstop(1)", "по дефлегматору", {}},
               {"opstop(2)", "по насадке", {}},
               {"opstop(3)", "по двум одновременно", {}}}},
             {"TuneLPT", "Состояния LPT",
              {{"sta", "Для старта клапана подать напряжения на :", pins("ps")},
               {"sto", "Для стопа клапана подать напряжения на :", pins("pf")},
               {"Stop_sys", "Для стопа системы подать напряжение на:", pins("ss")},
               {"lift_up_menu", "Для лифта вверх напряжение на:", pins("lu")},
               {"lift_down_menu", "Для лифта вниз напяжение на:", pins("ld")},
               {"zmej", "Для охлаждения змеевика напряжение на:", pins("zm")},
               {"Pulse", "Постоянный/Пульсирующий сигнал при работе подавать на:", pins("puls")}}},
             {"settings", "Дополнительные опции", {}},
         }},
        {"Work", "Work",
         {{"Start", "Открыть клапан", {}}, {"stp", "Закрыть клапан", {}}, {"Auto", "Автоматически", {}}}},
        {"ver", "Version", {{"verr", "Версия от 13.08.2010", {}}}},
    };
}

// Page Up / Page Down move a focused scale by ten steps (a degree of a threshold); the arrows,
// Home and End are the scroll bar's own. The scale's page step stays 1, as clicks in its trough
// have always moved it.
class PageKeys : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_PageUp && key != Qt::Key_PageDown) return false;
        auto* sb = static_cast<QScrollBar*>(watched);
        // Page Up moves as the top arrow does: towards the scroll bar's minimum.
        sb->setValue(sb->value() + (key == Qt::Key_PageUp ? -10 : 10));
        return true;
    }
};

} // namespace

// Takes the snapshots the hub publishes on the controller's thread and wakes the window's
// thread once for however many arrive before it looks.
class MainWindow::Feed : public host::SnapshotSink {
public:
    explicit Feed(MainWindow* w) : w_(w) {}
    void publish(const host::SnapshotPtr& snapshot) override {
        bool wake = false;
        {
            std::lock_guard lock(mu_);
            latest_ = snapshot;
            wake = !pending_;
            pending_ = true;
        }
        if (wake) QMetaObject::invokeMethod(w_, [w = w_] { w->snapshot_arrived(); }, Qt::QueuedConnection);
    }
    host::SnapshotPtr take() {
        std::lock_guard lock(mu_);
        pending_ = false;
        return latest_;
    }

private:
    MainWindow* w_;
    std::mutex mu_;
    host::SnapshotPtr latest_;
    bool pending_ = false;
};

int scale_to_widget(int value, bool grows_up) { return grows_up ? -value : value; }
int widget_to_scale(int value, bool grows_up) { return grows_up ? -value : value; }

MainWindow::MainWindow(host::ControllerThread& host, host::SnapshotHub& hub, QWidget* parent)
    : QMainWindow(parent), host_(host), hub_(hub), feed_(std::make_unique<Feed>(this)), tw_(screen_twips()) {
    setObjectName(QStringLiteral("Form1"));
    // The controller's separator comes from the same place in the program (the process locale).
    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1 && point[0].unicode() < 0x80) decimal_sep_ = static_cast<char>(point[0].unicode());
    // One refresh per display frame at most: snapshots that come faster are shown together.
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->refreshRate() >= 10)
        frame_ms_ = qMax(1, qRound(1000.0 / screen->refreshRate()));
    frame_timer_.setSingleShot(true);
    frame_timer_.setTimerType(Qt::PreciseTimer);
    connect(&frame_timer_, &QTimer::timeout, this, [this] { refresh(); });
    apply_window_flags(false);

    menuBar()->setNativeMenuBar(false);  // a global menu bar would leave the frameless window without one
    build_menus();

    view_ = new QWidget(this);  // shows the top-left part of the design area and clips the rest
    setCentralWidget(view_);
    area_ = new DesignArea(view_);
    area_->setObjectName(QStringLiteral("design"));
    area_->setFont(control_font());
    area_->setGeometry(tw_.rect(0, 0, 13200, 10770));

    build_temperature_panel();
    build_parameter_panel();
    build_service_panel();
    build_path_panels();

    unwired_ = new QLabel(this);
    unwired_->setObjectName(QStringLiteral("unwired"));
    unwired_->setWordWrap(true);
    unwired_->setMargin(3);
    unwired_->setFont(control_font());
    unwired_->setAutoFillBackground(true);
    QPalette warn = unwired_->palette();
    warn.setColor(QPalette::Window, QColor(0xfd, 0xeb, 0xd0));
    warn.setColor(QPalette::WindowText, QColor(0x7e, 0x2a, 0x09));
    unwired_->setPalette(warn);
    unwired_->hide();

    // Ctrl+Q ends the program and F12 stops the system from wherever the keyboard focus is in
    // the program, also from a driver message or the chart.
    auto* quit = new QAction(this);
    quit->setObjectName(QStringLiteral("quit_key"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [this] { close(); });
    addAction(quit);
    auto* stop = new QAction(this);
    stop->setObjectName(QStringLiteral("stop_key"));
    stop->setShortcut(QKeySequence(kStopKey));
    stop->setShortcutContext(Qt::ApplicationShortcut);
    connect(stop, &QAction::triggered, this, [this] { click("Stop_sys_button"); });
    addAction(stop);
    focus_frame_ = new FocusFrame(this);

    panel_seen_.resize(panels_.size());
    refresh();
    hub_.add_sink(feed_.get());
}

// After this no snapshot wakes the window: the hub calls its sinks under the lock that
// remove_sink takes.
MainWindow::~MainWindow() { hub_.remove_sink(feed_.get()); }

void MainWindow::snapshot_arrived() {
    if (frame_timer_.isActive()) return;  // a refresh is already due in this frame
    const qint64 since = since_refresh_.isValid() ? since_refresh_.elapsed() : frame_ms_;
    if (since >= frame_ms_) refresh();
    else frame_timer_.start(static_cast<int>(frame_ms_ - since));
}

void MainWindow::post(std::function<void(Controller&)> event) { host_.post(std::move(event)); }

QWidget* MainWindow::design_area() const { return area_; }

void MainWindow::apply_window_flags(bool top_most) {
    // A tool window: no taskbar entry; frameless: no title bar; on top once the settings load
    // asks for it.
    Qt::WindowFlags f = Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;
    if (top_most) f |= Qt::WindowStaysOnTopHint;
    top_most_ = top_most;
    if (windowFlags() == f) return;
    const bool shown = isVisible();
    setWindowFlags(f);
    if (shown) show();  // changing the flags hides the window
}

// ---- Builders -----------------------------------------------------------------------------------

void MainWindow::watch(const std::string& control, QWidget* w) {
    if (blank_.find_control(control)) controls_.push_back({control, w});
}

QLabel* MainWindow::static_label(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                                 int h, Qt::Alignment align, bool wrap) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(qs(name));
    l->setGeometry(tw_.rect(x, y, w, h));
    l->setAlignment(align);
    l->setWordWrap(wrap);
    fit_label(l);
    watch(name, l);
    return l;
}

QLabel* MainWindow::row_label(QWidget* parent, const QString& text, int x, int field_y, int w, int pitch) {
    // The label of a field row: as many lines as the row pitch leaves room for (a line may reach
    // a little into the next row's gap), centred on the field.
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int line = QFontMetrics(l->font()).height();
    const int lines = qMax(1, (tw_.y(pitch) + 4) / line);
    const QRect field = tw_.rect(x, field_y, w, 285);
    l->setGeometry(field.x(), 0, field.width(), lines * line);
    fit_label(l);
    const int need = QFontMetrics(l->font())
                         .boundingRect(QRect(0, 0, field.width(), 1 << 20), Qt::TextWordWrap, text)
                         .height();
    const int h = qMax(need, field.height());
    l->setGeometry(field.x(), field.center().y() - h / 2, field.width(), h);
    return l;
}

QLabel* MainWindow::view(QWidget* parent, const char* name, int x, int y, int w, int h, bool value_style) {
    auto* l = new QLabel(parent);
    l->setObjectName(qs(name));
    l->setGeometry(tw_.rect(x, y, w, h));
    if (value_style) {
        // Value labels: bold, a single border, centred.
        l->setFont(title_font());
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setLineWidth(1);
        l->setAlignment(Qt::AlignCenter);
    } else {
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    texts_.push_back({&field(name), l});
    watch(name, l);
    return l;
}

QLineEdit* MainWindow::edit(QWidget* parent, const char* name, int x, int y, int w, int h, bool locked) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(qs(name));
    e->setGeometry(tw_.rect(x, y, w, h));
    e->setReadOnly(locked);
    edits_.push_back({&field(name), e});
    watch(name, e);
    if (!locked) {
        // Every keystroke is the field at once; setText from a refresh raises no textEdited.
        const std::string n = name;
        connect(e, &QLineEdit::textEdited, this, [this, n](const QString& t) { edit_text(n, t.toStdString()); });
    }
    return e;
}

QScrollBar* MainWindow::scale(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* sb = new QScrollBar(Qt::Vertical, parent);
    sb->setObjectName(qs(name));
    sb->setGeometry(tw_.rect(x, y, w, h));
    sb->setSingleStep(1);
    sb->setPageStep(1);
    // Focused by a click or Tab, a scale answers the arrow and page keys.
    sb->setFocusPolicy(Qt::StrongFocus);
    if (!page_keys_) page_keys_ = new PageKeys(this);
    sb->installEventFilter(page_keys_);
    // A dragged thumb raises its change when it is let go, not at every pixel of the drag.
    sb->setTracking(false);
    const FieldInfo* f = &field(name);
    scales_.push_back({f, sb});
    const std::string n = name;
    connect(sb, &QScrollBar::valueChanged, this, [this, n, f](int v) {
        if (refreshing_) return;
        const Scale* s = std::get<Scale*>(f->ref(const_cast<ControllerState&>(shown())));
        change_scale(n, widget_to_scale(v, s->min > s->max));
    });
    return sb;
}

QCheckBox* MainWindow::check(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h) {
    auto* cb = new QCheckBox(parent);
    cb->setObjectName(qs(name));
    cb->setGeometry(tw_.rect(x, y, w, h));
    if (!caption.isEmpty()) fit_button(cb, caption);
    checks_.push_back({&field(name), cb});
    watch(name, cb);
    const std::string n = name;
    // The check box toggles in the controller; the refresh after the click shows the result.
    connect(cb, &QCheckBox::clicked, this, [this, n] { click(n); });
    return cb;
}

QWidget* MainWindow::button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h) {
    auto* b = new QPushButton(parent);
    b->setObjectName(qs(name));
    b->setGeometry(tw_.rect(x, y, w, h));
    fit_button(b, caption);
    watch(name, b);
    const std::string n = name;
    connect(b, &QPushButton::clicked, this, [this, n] { click(n); });
    return b;
}

// ---- Menus --------------------------------------------------------------------------------------

void MainWindow::build_menus() {
    std::function<void(QMenu*, const MenuEntry&)> add = [&](QMenu* parent, const MenuEntry& entry) {
        if (!entry.items.empty()) {
            QMenu* m = parent ? parent->addMenu(entry.caption) : menuBar()->addMenu(entry.caption);
            m->setObjectName(qs(entry.name));
            m->menuAction()->setObjectName(qs(entry.name));
            menus_.push_back({entry.name, m});
            for (const MenuEntry& item : entry.items) add(m, item);
            return;
        }
        QAction* a = parent->addAction(entry.caption);
        a->setObjectName(qs(entry.name));
        actions_.push_back(a);
        if (const FieldInfo* f = find_field(entry.name); f && f->kind == FieldKind::CheckMark) {
            a->setCheckable(true);
            marks_.push_back({f, a});
        }
        const std::string n = entry.name;
        connect(a, &QAction::triggered, this, [this, n] { click(n); });
    };
    for (const MenuEntry& top : menu_tree()) add(nullptr, top);

    // Our own items, after the specified ones: an exit for a window without a title bar, at the
    // end of "File", and the chart as a fifth top-level menu that opens its window at once.
    QAction* exit = menu(QStringLiteral("file"))->addAction(QStringLiteral("Выход"));
    exit->setObjectName(QStringLiteral("exit"));
    connect(exit, &QAction::triggered, this, [this] { close(); });
    QAction* chart = menuBar()->addAction(QStringLiteral("График"));
    chart->setObjectName(QStringLiteral("chart"));
    connect(chart, &QAction::triggered, this, [this] {
        if (on_chart) on_chart();
    });
}

QAction* MainWindow::action(const QString& name) const {
    for (QAction* a : actions_)
        if (a->objectName() == name) return a;
    return nullptr;
}

QMenu* MainWindow::menu(const QString& name) const {
    for (const MenuView& m : menus_)
        if (qs(m.name) == name) return m.m;
    return nullptr;
}

// ---- Panels -------------------------------------------------------------------------------------

void MainWindow::build_temperature_panel() {
    auto* p = new Panel(QStringLiteral("Контроль температуры"), area_);
    p->setObjectName(QStringLiteral("F(4)"));
    p->set_caption_font(title_font(), Qt::blue);
    p->setGeometry(tw_.rect(0, 0, 4095, 4915));
    panels_.push_back({"F(4)", p});
    watch("F(4)", p);

    static_label(p, "head_sensor", QStringLiteral("Датчик"), 60, 240, 1050, 240);
    static_label(p, "head_temp", QStringLiteral("Темпер"), 1140, 240, 735, 240, Qt::AlignCenter);
    static_label(p, "head_limit", QStringLiteral("Пороги"), 1920, 240, 735, 240, Qt::AlignCenter);

    // Rows: name label, reading, threshold and its scale. The labels of the condenser rows
    // stand closer than their height; their boxes overlap, their lines do not.
    struct Row {
        int label;
        int label_y;
        int reading;  // 0: none
        int reading_y;
        int limit;  // T2 / V index, 0: none
        int limit_y;
    };
    static constexpr Row rows[] = {
        {1, 480, 1, 480, 1, 480},   {2, 780, 2, 780, 2, 780},     {3, 1080, 3, 1080, 3, 1080},
        {0, 1350, 0, 0, 4, 1380},   {5, 1530, 4, 1530, 0, 0},     {4, 1710, 0, 0, 5, 1680},
    };
    static const char* const tips[] = {
        "",
        "порог управления основным клапаном регулировки флегмового числа (отбора)",
        "порог управления основным клапаном регулировки флегмового числа (отбора)",
        "Температура отключения системы при окончании процесса",
        "температура отключения системы при перегреве змеевика",
        "температура открытия клапана охлаждения змеевика",
    };
    for (const Row& r : rows) {
        view(p, idx("L", r.label).c_str(), 60, r.label_y, 1050, 240, false);
        if (r.reading) {
            QLabel* t = view(p, idx("T", r.reading).c_str(), 1140, r.reading_y, 735, 240, true);
            t->setAutoFillBackground(true);
            t_rows_[r.reading] = t;
            if (r.reading > 2) {
                QPalette pal = t->palette();
                pal.setColor(QPalette::Window, Qt::white);
                t->setPalette(pal);
            }
        }
        if (r.limit) {
            QLabel* t2 = view(p, idx("T2", r.limit).c_str(), 1920, r.limit_y, 735, 240, true);
            t2->setToolTip(qs(tips[r.limit]));
            // V(5) stands a little lower than its threshold text.
            scale(p, idx("V", r.limit).c_str(), 2640, r.limit == 5 ? 1710 : r.limit_y);
        }
    }

    static_label(p, "Label11", QStringLiteral("Периодичность"), 60, 1980, 1260, 240);
    view(p, "Inter", 1320, 1980, 495, 240, true);
    scale(p, "Interval", 1860, 1980);
    static_label(p, "Label5", QStringLiteral("сек"), 2160, 1980, 420, 240);

    shape_ = new Shape(p);
    shape_->setObjectName(QStringLiteral("Shape1"));
    shape_->setGeometry(tw_.rect(2700, 120, 150, 150));
    watch("Shape1", shape_);

    auto* lpt = lpt_ = new Panel(QStringLiteral("LPT_status"), p);
    lpt->setObjectName(QStringLiteral("LPT_status"));
    lpt->setGeometry(tw_.rect(3000, 120, 1035, 2715));
    watch("LPT_status", lpt);
    for (int i = 0; i <= 7; ++i) {
        edit(lpt, idx("pin", i).c_str(), 120, 240 + 300 * i, 315, 285, true);
        static_label(lpt, idx("L_pin", i).c_str(), QStringLiteral("пин %1").arg(i + 2), 480, 262 + 300 * i, 495, 240);
    }

    auto* news_frame = new Panel(QStringLiteral("Новости"), p);
    news_frame->setObjectName(QStringLiteral("Frame1"));
    news_frame->set_caption_font(title_font(), Qt::blue);
    news_frame->setGeometry(tw_.rect(60, 2280, 2835, 1275));
    watch("Frame1", news_frame);
    news_ = new QTextEdit(news_frame);
    news_->setObjectName(QStringLiteral("News"));
    news_->setGeometry(tw_.rect(60, 240, 2715, 975));
    news_->setReadOnly(true);
    news_->setAcceptRichText(false);
    news_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    news_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    watch("News", news_);
    // Beside the frame's caption, so that no control moves; sized to its text in present().
    pressure_ = new QLabel(news_frame);
    pressure_->setObjectName(QStringLiteral("pressure_thresholds"));
    pressure_->setFont(control_font());
    pressure_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pressure_->setAutoFillBackground(true);
    pressure_->setToolTip(QStringLiteral("Пороги дефлегматора и насадки с поправкой на атмосферное давление "
                                         "(tarnovit.conf, [pressure]); шкалы хранят пороги без поправки"));
    pressure_->hide();

    button(p, "Start_sys_button", QStringLiteral("Старт системы"), 60, 3630, 1335, 555);
    button(p, "Stop_sys_button", QStringLiteral("Стоп системы"), 1440, 3630, 1455, 555)
        ->setToolTip(QStringLiteral("Стоп системы: клавиша F12 из любого места программы"));
    button(p, "otbor_up_button", QStringLiteral("Увеличить отбор"), 60, 4260, 1335, 525);
    button(p, "otbor_down_button", QStringLiteral("Уменьшить отбор"), 1440, 4260, 1455, 525);

    static_label(p, "Dopusk2", QStringLiteral("Допуск темп."), 2940, 2940, 1095, 240);
    view(p, "dopusk1", 3000, 3180, 660, 240, true);
    scale(p, "dopusk", 3720, 3180);
    static_label(p, "manual_otb_2", QStringLiteral("Ручное упр. % отбора"), 3000, 3660, 1035, 480,
                 Qt::AlignLeft | Qt::AlignVCenter, true);
    check(p, "manual_otb_Ch", QString(), 3000, 4170, 240, 240);
    view(p, "manual_otb_1", 3240, 4140, 435, 240, true);
    scale(p, "manual_otb", 3720, 4140);
    check(p, "manual_temp_CH", QStringLiteral("Реаг.на темп."), 3000, 4440, 1035, 420);
}

void MainWindow::build_parameter_panel() {
    auto* p = new Panel(QStringLiteral("Параметры"), area_);
    p->setObjectName(QStringLiteral("F(5)"));
    p->setGeometry(tw_.rect(30, 5070, 5535, 5115));
    panels_.push_back({"F(5)", p});
    watch("F(5)", p);

    struct Row {
        const char* field;  // nullptr: the row's own controls are built below
        int y;
        int pitch;
        const char* text;
    };
    static constexpr Row rows[] = {
        {"peregrev_def", 240, 360,
         "Колличество циклов ожидания отключения при перегреве дефлегматора или насадки"},
        {"voda_vkl_def", 600, 360, "Длина импульса охлаждения, млс"},
        {"step_up", 960, 300, "Шаг времени на увеличение, млс или 0,001%"},
        {"step_d", 1260, 360, "Шаг времени на уменьшение, млс или 0,001%"},
        {nullptr, 1620, 360, "Температура отколючения системы при перегреве любого датчика"},
        {"time_error_def", 2340, 360,
         "Количество циклов чтения лога темп-кипера с одинаковым временем, допустимое"},
        {"lift_up_def", 3060, 300, "Движение лифта вверх, см"},
        {"lift_down_def", 3360, 240, "Движение лифта вниз, см"},
        {"lift_speed", 3600, 300, "Время для похода лифтом 1 см, млс"},
        {nullptr, 3900, 300, "К-во циклов перед движ. лифта / изменением ШИМ"},
        {"net_vodi_def", 4200, 420,
         "Колличество циклов ожидания отключения при перегреве холодильника (отключили воду)"},
    };
    for (const Row& r : rows) {
        if (r.field) edit(p, r.field, 120, r.y, 975, 285);
        row_label(p, qs(r.text), 1140, r.y, 4335, r.pitch);
    }
    view(p, "hot1", 120, 1620, 660, 240, true);
    scale(p, "hot", 840, 1620);
    check(p, "Ch_log", QStringLiteral("При сбое ТемпКипера  0-ничего 1-рестарт ТК, затем стоп сист."), 120, 1980,
          5355, 330);
    check(p, "Ch_pulse", QStringLiteral("Использовать пульсирующий сигнал "), 120, 2700, 3195, 285);
    edit(p, "pulse_time", 3420, 2700, 975, 285);
    static_label(p, "pulse_time_unit", QStringLiteral("млс "), 4440, 2722, 600, 240);
    check(p, "wait_ch", QString(), 120, 3900, 240, 285);
    edit(p, "wait_def", 360, 3900, 735, 285);
    button(p, "OK_set", QStringLiteral("Применить"), 120, 4620, 1455, 375);
    button(p, "Def_button", QStringLiteral("По умолчанию"), 1680, 4620, 1455, 375);
}

void MainWindow::build_service_panel() {
    auto* p = new Panel(QStringLiteral("Служебные данные"), area_);
    p->setObjectName(QStringLiteral("Frame2"));
    p->setGeometry(tw_.rect(5670, 4200, 5475, 6015));
    panels_.push_back({"Frame2", p});
    watch("Frame2", p);
    struct Row {
        const char* field;
        int y;
        const char* text;
    };
    static constexpr Row rows[] = {
        {"time3", 240, "Время стартовой задержки охлаждения в паровом отборе, млс "},
        {"peregrev", 660, "Время ожидания отключения при перегреве, с "},
        {"voda_vkl", 1080, "Длина импульса охлаждения, млс"},
        {"stab_temp", 1500, "Колличество циклов стабильной температуры"},
        {"Klapan_status", 1920, "состояние клапана "},
        {"time3_S", 2340, "Время стартовой задержки охлаждения в паровом отборе, с "},
        {"time_log1", 2760, "Время с лога темп-кипера предпоследнее"},
        {"time_log2", 3180, "Время с лога темп-кипера, последнее"},
        {"time_error", 3600, "Количество циклов чтения лога темп-кипера с одинаковым временем, текущее"},
        {"net_vodi", 4020, "Колличество циклов ожидания отключения при перегреве холодильника (отключили воду)"},
        {"wait", 4440, "Колличество циклов перед движением лифта"},
        {"otb", 4740, "отбор, 0,001%"},
        {"time3_def", 5040, "Время стартовой задержки охлаждения в паровом отборе, млс "},
    };
    const int n = sizeof rows / sizeof rows[0];
    for (int i = 0; i < n; ++i) {
        const int pitch = i + 1 < n ? rows[i + 1].y - rows[i].y : 420;
        edit(p, rows[i].field, 60, rows[i].y, 975, 285);
        row_label(p, qs(rows[i].text), 1080, rows[i].y, 4335, pitch);
    }
}

void MainWindow::build_path_panels() {
    path1_ = new PathPanel(QStringLiteral("Путь и имя лог-файла ТемпКипера"),
                           {"F(1)", "Drive1", "Dir1", "File1", "LogPath(1)", "OK"}, tw_, area_);
    path2_ = new PathPanel(QStringLiteral("Путь и имя ТемпКипера"), {"F(2)", "Drive2", "Dir2", "File2", "Path", "OK2"},
                           tw_, area_);
    int n = 1;
    for (PathPanel* p : {path1_, path2_}) {
        const char* panel = n == 1 ? "F(1)" : "F(2)";
        const char* name = n == 1 ? "LogPath(1)" : "Path";
        const char* ok = n == 1 ? "OK" : "OK2";
        p->set_caption_font(title_font(), Qt::blue);
        const Control& place = *blank_.find_control(panel);
        p->move(tw_.x(place.left), tw_.y(place.top));
        panels_.push_back({panel, p});
        watch(panel, p);
        edits_.push_back({&field(name), p->field()});
        const std::string field_name = name;
        connect(p->field(), &QLineEdit::textEdited, this,
                [this, field_name](const QString& t) { edit_text(field_name, t.toStdString()); });
        p->on_file = [this, field_name](const QString& path) { edit_text(field_name, path.toStdString()); };
        const std::string button_name = ok;
        connect(p->apply(), &QPushButton::clicked, this, [this, button_name] { click(button_name); });
        watch(ok, p->apply());
        ++n;
    }
}

// ---- Events -------------------------------------------------------------------------------------

void MainWindow::start() {
    post([](Controller& c) { c.create(); });
}

void MainWindow::click(const std::string& name) {
    post([name](Controller& c) { c.click(name); });
}

void MainWindow::change_scale(const std::string& name, int value) {
    post([name, value](Controller& c) { c.change_scale(name, value); });
}

void MainWindow::edit_text(const std::string& name, const std::string& text) {
    ++*edits_in_flight_;
    if (!host_.post([name, text, pending = edits_in_flight_](Controller& c) {
            c.edit_text(name, text);
            --*pending;
        }))
        --*edits_in_flight_;
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (closing_) {
        e->accept();
        return;
    }
    e->ignore();
    if (on_close_request) on_close_request();
}

void MainWindow::close_for_good() {
    closing_ = true;
    close();
}

// ---- Showing the state --------------------------------------------------------------------------

void MainWindow::refresh() {
    if (refreshing_) return;
    if (host::SnapshotPtr latest = feed_->take()) shown_ = std::move(latest);
    if (shown_ && shown_ == drawn_) return;  // nothing new since the last refresh
    since_refresh_.restart();
    refreshing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{refreshing_};
    const ControllerState& s = shown();
    // The state the widgets show now; a field that is the same there is left alone.
    const host::SnapshotPtr previous = std::exchange(drawn_, shown_);
    const ControllerState* before = previous ? &previous->state : nullptr;
    auto same = [&](const FieldInfo& f, const std::string& now) { return before && field_text(*before, f) == now; };

    for (const TextView& t : texts_) {
        std::string now = field_text(s, *t.f);
        bool unchanged = same(*t.f, now);
        // A threshold display shows its scale's value. The state keeps the text the settings
        // file held for it (the load takes it as stored), which on a fresh start is "55" beside a
        // scale holding 88: the display would tell the operator a threshold that is not in force.
        if (t.f->name.rfind("T2(", 0) == 0) {
            const int i = t.f->name[3] - '0';
            if (i >= 1 && i <= 5) {
                now = numbers::format(s.V[i].value / 10.0, decimal_sep_);
                unchanged = before && before->V[i].value == s.V[i].value;
            }
        }
        if (unchanged) continue;
        const QString text = qs(now);
        if (t.w->text() == text) continue;
        t.w->setText(text);
        fit_label(t.w);  // a longer reading or caption is set narrower rather than cut off
    }
    const bool typing = *edits_in_flight_ > 0;
    for (const Edit& e : edits_) {
        const std::string now = field_text(s, *e.f);
        if (same(*e.f, now)) continue;
        // Keystrokes still on their way: the field holds what the operator typed, which the
        // controller stores as typed; an older snapshot must not set it back.
        if (typing && e.w->hasFocus()) continue;
        const QString text = qs(now);
        if (e.w->text() != text) e.w->setText(text);  // setText raises no textEdited
    }
    for (const ScaleView& v : scales_) {
        const Scale& sc = *std::get<Scale*>(v.f->ref(const_cast<ControllerState&>(s)));
        const bool up = sc.min > sc.max;
        QSignalBlocker block(v.w);
        const int a = scale_to_widget(sc.min, up), b = scale_to_widget(sc.max, up);
        v.w->setRange(qMin(a, b), qMax(a, b));
        v.w->setValue(scale_to_widget(sc.value, up));
        v.w->setEnabled(sc.enabled);
    }
    for (const Check& ch : checks_) {
        const int v = std::get<int*>(ch.f->ref(const_cast<ControllerState&>(s)))[0];
        QSignalBlocker block(ch.w);
        // Set only when it changes: setCheckState repaints the box even when its state stays.
        if (ch.w->isTristate() != (v == 2)) ch.w->setTristate(v == 2);  // 2: greyed
        const Qt::CheckState state = v == 1 ? Qt::Checked : v == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
        if (ch.w->checkState() != state) ch.w->setCheckState(state);
    }
    for (const Mark& m : marks_) {
        const bool on = *std::get<bool*>(m.f->ref(const_cast<ControllerState&>(s)));
        if (m.a->isChecked() != on) m.a->setChecked(on);
    }
    for (const MenuView& m : menus_)
        if (const Control* ctl = s.find_control(m.name)) m.m->menuAction()->setEnabled(ctl->enabled);

    const bool working_view = s.find_control("F(4)")->visible;
    for (const Named& n : controls_) {
        const Control* ctl = s.find_control(n.name);
        n.w->setEnabled(ctl->enabled);
        // A panel that the working view hides (below) is not shown first: showing and hiding
        // it again at every refresh repainted the whole window twice a tick.
        bool visible = ctl->visible;
        if (working_view && n.name != "F(4)" &&
            std::any_of(panels_.begin(), panels_.end(), [&](const Named& p) { return p.w == n.w; }))
            visible = false;
        if (n.w->isVisibleTo(n.w->parentWidget()) != visible) n.w->setVisible(visible);
    }
    // The working view shows the temperature panel alone. The settings load leaves the
    // parameters panel and the log-file panel shown (the save hides them), and slices of both
    // would show at the bottom and the right edge: in the working view nothing else is shown.
    if (working_view)
        for (const Named& n : panels_)
            if (n.name != "F(4)" && n.w->isVisibleTo(n.w->parentWidget())) n.w->setVisible(false);
    // Panels: a panel that comes into view or moves is put in front, the temperature panel last,
    // so that after a settings load that places it and the log-file panel both at 0,0 the
    // temperature panel is the one in view.
    std::vector<QWidget*> to_front;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const Named& n = panels_[i];
        const Control* ctl = s.find_control(n.name);
        const QPoint place(tw_.x(ctl->left), tw_.y(ctl->top));
        const bool moved = n.w->pos() != place;
        if (moved) n.w->move(place);
        PanelSeen& seen = panel_seen_[i];
        if (ctl->visible && (moved || !seen.visible || !seen.known)) {
            if (n.name == "F(4)") to_front.push_back(n.w);
            else to_front.insert(to_front.begin(), n.w);
        }
        seen = {true, ctl->visible};
    }
    for (QWidget* w : to_front) w->raise();
    // Whenever the temperature panel is shown it is the working view: nothing covers it (the
    // options and path views hide it).
    for (const Named& n : panels_)
        if (n.name == "F(4)" && s.find_control("F(4)")->visible) n.w->raise();
    // A path panel that opens shows its lists afresh, where the operator left them.
    for (int i = 1; i <= 2; ++i) {
        const Control& ctl = *s.find_control(i == 1 ? "F(1)" : "F(2)");
        const bool open = ctl.visible && ctl.left == 0 && ctl.top == 0 && !s.find_control("F(4)")->visible;
        if (open && !path_open_[i]) path_panel(i)->reload();
        path_open_[i] = open;
    }

    for (int i = 1; i <= 4; ++i) {
        // A missing or failed reading has the same colours on every row.
        const auto [back, fore] = s.reading_colours(i);
        QPalette pal = t_rows_[i]->palette();
        pal.setColor(QPalette::Window, qc(back));
        pal.setColor(QPalette::Active, QPalette::WindowText, qc(fore));
        pal.setColor(QPalette::Inactive, QPalette::WindowText, qc(fore));
        if (pal != t_rows_[i]->palette()) t_rows_[i]->setPalette(pal);
        const QString tip = s.readings.failure[i].empty() ? QString() : qs(s.readings.failure[i]);
        if (t_rows_[i]->toolTip() != tip) t_rows_[i]->setToolTip(tip);
    }

    // A damaged settings file: its report in a box of its own, once per load that found the
    // damage. The box is not modal and nothing waits for it: the controller thread has done
    // the load (and the creation's port writes) before this snapshot came.
    if (s.settings_report.seq != report_shown_) {
        report_shown_ = s.settings_report.seq;
        if (s.settings_report.damaged) {
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8("Тарновит"), lines_text(s.settings_report.text),
                                        QMessageBox::Ok, this);
            box->setObjectName("settings_report_box");
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            box->show();
        }
    }

    // The news box is read-only: a text the last refresh set is still there.
    const bool news_same = before && before->News == s.News;
    const QString news = news_same ? QString() : lines_text(s.News);
    if (!news_same && news_->toPlainText() != news) {
        news_->setPlainText(news);
        QTextCursor cur(news_->document());
        cur.select(QTextCursor::Document);
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        cur.mergeBlockFormat(centred);
    }
    QPalette np = news_->palette();
    np.setColor(QPalette::Base, qc(s.News_back));
    np.setColor(QPalette::Text, Qt::black);
    if (np != news_->palette()) news_->setPalette(np);

    // The pins are the wanted levels; when the last byte reached no output the panel says so,
    // and why.
    // (Driver state "3" is set by a write that nothing took; before the first write it is "1".)
    const bool lost = shown_ && shown_->port_via == 0 && s.Form1_Tag == "3";
    lpt_->set_status_caption(lost ? QStringLiteral("не передано") : QString(), Qt::red);
    const QString why = shown_ && !shown_->port_failure.empty()
                            ? (lost ? QStringLiteral("Байт не передан ни на один выход: ")
                                    : QStringLiteral("Байт передан вторым драйвером: ")) +
                                  qs(shown_->port_failure)
                            : QString();
    if (lpt_->toolTip() != why) lpt_->setToolTip(why);
    // "1002 гПа: 87.7 / 78.3" - the pressure and the thresholds of rows 1 and 2 as compared.
    QString pressure_text;
    if (s.pressure.on && s.pressure.valid)
        pressure_text = QStringLiteral("%1 гПа: %2 / %3")
                            .arg(qs(numbers::format(numbers::round_half_even(s.pressure.hpa), decimal_sep_)),
                                 qs(numbers::format(regulation::threshold_tenths(s, 1) / 10.0, decimal_sep_)),
                                 qs(numbers::format(regulation::threshold_tenths(s, 2) / 10.0, decimal_sep_)));
    else if (s.pressure.on)
        pressure_text = QStringLiteral("давление не прочитано");
    if (pressure_->text() != pressure_text) {
        pressure_->setText(pressure_text);
        const int width = QFontMetrics(pressure_->font()).horizontalAdvance(pressure_text) + 6;
        const QRect frame = pressure_->parentWidget()->rect();
        pressure_->setGeometry(frame.width() - tw_.rect(0, 0, 60, 0).width() - width, 0, width,
                               tw_.rect(0, 0, 0, 240).height());
    }
    if (pressure_->isHidden() == s.pressure.on) pressure_->setVisible(s.pressure.on);

    if (!before || before->Shape1_fill != s.Shape1_fill) shape_->set_fill(qc(s.Shape1_fill));
    const QString caption = qs(s.Caption);
    if (windowTitle() != caption) setWindowTitle(caption);

    QSize size = tw_.size(s.Form1_Width, s.Form1_Height);
    size.rheight() += show_unwired(s, size);
    if (minimumSize() != size || maximumSize() != size) setFixedSize(size);
    if (s.TopMost != top_most_) apply_window_flags(s.TopMost);
}

// The protections and outputs the operator has not wired, one standing line each, in a label
// of its own below the panels (the news is rewritten by every tick). The window grows by the
// label's height while it has lines; `size` is the window's size without it. Returns the height.
int MainWindow::show_unwired(const ControllerState& s, const QSize& size) {
    QStringList lines;
    for (const std::string& line : host::unwired_protections(s)) lines << qs(line);
    const QString text = lines.join(QLatin1Char('\n'));
    if (unwired_->text() != text) unwired_->setText(text);
    if (lines.isEmpty()) {
        unwired_->hide();
        return 0;
    }
    const int height = unwired_->heightForWidth(size.width());
    unwired_->setGeometry(0, size.height(), size.width(), height);
    unwired_->show();
    unwired_->raise();
    return height;
}

} // namespace tarnovit::ui
