// The window over a real controller on a simulated clock: the menu tree, the controls at start,
// the operator's events and what the window shows after them, the three views, the path panels.

#include "app/Shutdown.h"
#include "core/FinalStop.h"
#include "port/Actuators.h"
#include "tests/ui/UiRig.h"
#include "ui/Fonts.h"
#include "ui/PathPanel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

using namespace tarnovit;

namespace {

template <typename T> T* child(ui::MainWindow& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromUtf8(name));
    if (!c) qFatal("no control %s", name);
    return c;
}

QSize twips(ui::MainWindow& w, int width, int height) { return w.twips().size(width, height); }
// The window's size for a view: its form's size, and below it the standing lines of what is not
// wired while there are any.
QSize window_size(ui::MainWindow& w, int width, int height) {
    const QLabel* unwired = w.unwired_label();
    return twips(w, width, height) + QSize(0, unwired->isVisibleTo(&w) ? unwired->height() : 0);
}

// The action of a menu entry (an item or a sub-menu) among `menu`'s actions.
QAction* entry(const QList<QAction*>& actions, const QString& name) {
    for (QAction* a : actions)
        if (a->objectName() == name) return a;
    return nullptr;
}

// Clicks the top arrow of a vertical scroll bar, as the operator does.
void click_top_arrow(QScrollBar* sb) {
    QStyleOptionSlider opt;
    opt.initFrom(sb);
    opt.orientation = Qt::Vertical;
    opt.minimum = sb->minimum();
    opt.maximum = sb->maximum();
    opt.sliderPosition = sb->sliderPosition();
    opt.sliderValue = sb->value();
    opt.singleStep = sb->singleStep();
    opt.pageStep = sb->pageStep();
    opt.subControls = QStyle::SC_All;
    const QRect up = sb->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSubLine, sb);
    QTest::mouseClick(sb, Qt::LeftButton, {}, up.center());
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menu_tree_data();
    void menu_tree();
    void menu_bar_order();
    void every_field_and_control_is_shown();
    void controls_at_start_data();
    void controls_at_start();
    void fonts_and_colours();
    void commands_change_state_and_view();
    void tick_shows_heartbeat_and_caption();
    void scales_grow_upwards_without_feedback();
    void text_fields_follow_every_keystroke();
    void views_give_window_sizes_data();
    void views_give_window_sizes();
    void path_panel_holds_the_menus_data();
    void path_panel_holds_the_menus();
    void file_lists_follow_and_write_the_path();
    void unreadable_directory_keeps_lists_usable();
    void final_stop_leaves_the_outputs_safe();
    void background_drags_the_window();
};

// ---- Menus ----------------------------------------------------------------------------------------

void WindowTest::menu_tree_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("checked");
    auto row = [](const char* parent, const QString& name, const QString& caption, bool checked = false) {
        QTest::newRow(qPrintable(name)) << QString::fromUtf8(parent) << name << caption << checked;
    };
    row("file", "fi", "Задать путь и имя лог-файла");
    row("file", "tk", "Задать путь и имя ТемпКипера");
    row("Tune", "otbor", "Тип отбора");
    row("otbor", "liquid", "Жидклсть", true);
    row("otbor", "par", "Пар");
    row("otbor", "SHIM", "Широтно-импульсное управление");
    row("Tune", "rasp", "Расположение датчиков");
    const char* sensor_menus[][3] = {{"def", "В дефлегматоре", "da"},
                                     {"nas", "В насадке", "na"},
                                     {"bak", "В баке", "kub"},
                                     {"kuler", "Спирт на выходе (холодильник)", "kul"}};
    const char* ordinals[] = {"первый", "второй", "третий", "четвертый", "пятый"};
    for (auto& m : sensor_menus) {
        row("rasp", m[0], QString::fromUtf8(m[1]));
        for (int i = 1; i <= 5; ++i) {
            const QString item = QStringLiteral("%1(%2)").arg(m[2]).arg(i);
            const bool on = item == "da(1)" || item == "na(2)";
            row(m[0], item, QString::fromUtf8(ordinals[i - 1]) + QStringLiteral(" датчик"), on);
        }
    }
    row("Tune", "TuneStart", "Управлять :");
    row("TuneStart", "opstop(1)", "по дефлегматору");
    row("TuneStart", "opstop(2)", "по насадке");
    row("TuneStart", "opstop(3)", "по двум одновременно", true);
    row("Tune", "TuneLPT", "Состояния LPT");
    const char* role_menus[][3] = {
        {"sta", "Для старта клапана подать напряжения на :", "ps"},
        {"sto", "Для стопа клапана подать напряжения на :", "pf"},
        {"Stop_sys", "Для стопа системы подать напряжение на:", "ss"},
        {"lift_up_menu", "Для лифта вверх напряжение на:", "lu"},
        {"lift_down_menu", "Для лифта вниз напяжение на:", "ld"},
        {"zmej", "Для охлаждения змеевика напряжение на:", "zm"},
        {"Pulse", "Постоянный/Пульсирующий сигнал при работе подавать на:", "puls"},
    };
    for (auto& m : role_menus) {
        row("TuneLPT", m[0], QString::fromUtf8(m[1]));
        for (int i = 1; i <= 8; ++i)
            row(m[0], QStringLiteral("%1(%2)").arg(m[2]).arg(i), QStringLiteral("Ножку № %1").arg(i + 1));
    }
    row("Tune", "settings", "Дополнительные опции");
    row("Work", "Start", "Открыть клапан");
    row("Work", "stp", "Закрыть клапан");
    // The settings load at window creation selects automatic valve control.
    row("Work", "Auto", "Автоматически", true);
    row("ver", "verr", "Версия от 13.08.2010");
}

void WindowTest::menu_tree() {
    QFETCH(QString, parent);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, checked);
    uitest::Rig rig;
    rig.start();
    QMenu* menu = rig.w->menu(parent);
    QVERIFY2(menu, qPrintable("no menu " + parent));
    QAction* a = entry(menu->actions(), name);
    QVERIFY2(a, qPrintable(name + " is not under " + parent));
    QCOMPARE(a->text(), caption);
    QCOMPARE(a->isChecked(), checked);
    // An item that carries a check mark in the state can show one.
    const FieldInfo* f = find_field(name.toStdString());
    QCOMPARE(a->isCheckable(), f && f->kind == FieldKind::CheckMark);
}

void WindowTest::menu_bar_order() {
    uitest::Rig rig;
    QStringList captions, names;
    for (QAction* a : rig.w->menuBar()->actions()) {
        captions << a->text();
        names << a->objectName();
    }
    // The specified four, then ours.
    QCOMPARE(captions, (QStringList{"File", "Tunes", "Work", "Version", "График"}));
    QCOMPARE(names, (QStringList{"file", "Tune", "Work", "ver", "chart"}));
}

void WindowTest::every_field_and_control_is_shown() {
    // The state record names what the window must show; a field or control added there without
    // its widget here is found by this test.
    uitest::Rig rig;
    auto shown = [&](const QString& name) {
        return rig.w->findChild<QWidget*>(name) || rig.w->action(name) || rig.w->menu(name);
    };
    QStringList missing;
    for (const FieldInfo& f : field_registry()) {
        const QString name = QString::fromStdString(f.name);
        // Tags are variables kept beside their controls, and the caption is the window's title.
        if (name.endsWith(".Tag") || name == "Caption") continue;
        if (!shown(name)) missing << name;
    }
    for (const auto& [name, ctl] : rig.s().ctl)
        if (!shown(QString::fromStdString(name))) missing << QString::fromStdString(name);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
}

// ---- Controls at start ------------------------------------------------------------------------------

void WindowTest::controls_at_start_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    auto row = [](const char* name, const char* text, bool enabled) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(text) << enabled;
    };
    row("Start_sys_button", "Старт системы", true);
    row("Stop_sys_button", "Стоп системы", true);
    row("otbor_up_button", "Увеличить отбор", true);  // the load's Auto command enables them
    row("otbor_down_button", "Уменьшить отбор", true);
    row("OK_set", "Применить", true);
    row("Def_button", "По умолчанию", true);
    row("OK", "Применить", true);
    row("OK2", "Применить", true);
    row("Label11", "Периодичность", true);
    row("Label5", "сек", true);
    row("Dopusk2", "Допуск темп.", false);
    row("manual_otb_2", "Ручное упр. % отбора", false);
    row("manual_temp_CH", "Реаг.на темп.", false);
    row("Ch_log", "При сбое ТемпКипера  0-ничего 1-рестарт ТК, затем стоп сист.", true);
    row("Ch_pulse", "Использовать пульсирующий сигнал ", true);
    row("L(1)", "Дефлегм", true);
    row("L(2)", "Насадка", true);
    row("L(3)", "Бак", false);  // no tank sensor chosen
    row("L(0)", "отключение", false);
    row("L(5)", "спирт на вых.", false);
    row("L(4)", "охлаждение", false);
    row("T2(1)", "88", true);  // the scale's value from the first load on
    row("Inter", "2", true);
    row("hot1", "99", true);
    row("dopusk1", "0.1", false);
    row("manual_otb_1", "0", false);
    row("L_pin(0)", "пин 2", true);
    row("L_pin(7)", "пин 9", true);
    row("pin(0)", "0", true);
    row("pin(7)", "0", true);
    row("peregrev_def", "60", true);
    row("time3", "2000", true);
}

void WindowTest::controls_at_start() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    uitest::Rig rig;
    rig.start();
    QWidget* w = rig.w->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable("no control " + name));
    QString shown;
    if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) shown = e->text();
    // A caption broken into lines to fit its box is still the same caption.
    if (shown.contains('\n')) QCOMPARE(shown.split('\n').join(' '), text.trimmed());
    else QCOMPARE(shown, text);
    QCOMPARE(w->isEnabled(), enabled);
}

void WindowTest::fonts_and_colours() {
    uitest::Rig rig;
    QCOMPARE(rig.w->windowTitle(), QStringLiteral("Тарновит"));
    rig.start();
    QCOMPARE(rig.w->windowTitle(), QStringLiteral("СТОП"));  // the load closes the valve
    QVERIFY(rig.w->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(rig.w->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY((rig.w->windowFlags() & Qt::WindowType_Mask) == Qt::Tool);

    for (const char* name : {"T(1)", "T2(3)", "Inter", "hot1", "dopusk1", "manual_otb_1"}) {
        auto* l = child<QLabel>(*rig.w, name);
        QVERIFY2(l->font().bold(), name);
        QCOMPARE(l->alignment(), Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(l->font().pointSizeF(), 8.25);
    }
    QCOMPARE(child<QLabel>(*rig.w, "L(1)")->font().pointSizeF(), 8.25);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(!child<QLabel>(*rig.w, qPrintable(QStringLiteral("T2(%1)").arg(i)))->toolTip().isEmpty());
    QCOMPARE(child<QLabel>(*rig.w, "T2(5)")->toolTip(), QStringLiteral("температура открытия клапана охлаждения змеевика"));
    QCOMPARE(child<QLabel>(*rig.w, "T2(3)")->toolTip(), QStringLiteral("Температура отключения системы при окончании процесса"));

    auto* news = child<QTextEdit>(*rig.w, "News");
    QCOMPARE(news->palette().color(QPalette::Base), QColor(255, 200, 200));  // valve closed by the load
    QCOMPARE(news->document()->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QVERIFY(child<QLineEdit>(*rig.w, "pin(3)")->isReadOnly());
    QCOMPARE(child<QWidget>(*rig.w, "T2(1)")->geometry(), rig.w->twips().rect(1920, 480, 735, 240));
    QCOMPARE(child<QWidget>(*rig.w, "Start_sys_button")->geometry(), rig.w->twips().rect(60, 3630, 1335, 555));
    QCOMPARE(child<QWidget>(*rig.w, "F(4)")->size(), twips(*rig.w, 4095, 4915));
}

// ---- Events and what the window shows after them ------------------------------------------------------

void WindowTest::commands_change_state_and_view() {
    uitest::Rig rig;
    rig.start();

    // A mode item: the check marks move and the pulse-width settings come into use.
    rig.w->action("SHIM")->trigger();
    rig.sync();
    QVERIFY(rig.s().SHIM && !rig.s().liquid);
    QVERIFY(rig.w->action("SHIM")->isChecked());
    QVERIFY(!rig.w->action("liquid")->isChecked());
    QVERIFY(child<QScrollBar>(*rig.w, "dopusk")->isEnabled());
    QVERIFY(child<QLabel>(*rig.w, "Dopusk2")->isEnabled());

    // A sensor item: the tank gets sensor 3 and its row comes into use.
    rig.w->action("kub(3)")->trigger();
    rig.sync();
    QVERIFY(rig.s().kub[3]);
    QVERIFY(rig.w->action("kub(3)")->isChecked());
    QVERIFY(child<QLabel>(*rig.w, "T(3)")->isEnabled());

    // A role item: the valve's close line on pin 3, shown at once by the port view.
    rig.w->action("pf(2)")->trigger();
    rig.sync();
    QVERIFY(rig.s().roles[1][2]);
    QVERIFY(rig.w->action("pf(2)")->isChecked());
    QCOMPARE(child<QLineEdit>(*rig.w, "pin(1)")->text(), QStringLiteral("1"));
    QCOMPARE(rig.last_byte(), 2);

    // Start and stop.
    QTest::mouseClick(child<QPushButton>(*rig.w, "Start_sys_button"), Qt::LeftButton);
    rig.sync();
    QVERIFY(rig.s().timer[Timer::Tick].enabled);
    QCOMPARE(child<QLineEdit>(*rig.w, "pin(1)")->text(), QStringLiteral("0"));  // the start clears every pin
    QTest::mouseClick(child<QPushButton>(*rig.w, "Stop_sys_button"), Qt::LeftButton);
    rig.sync();
    QVERIFY(!rig.s().timer[Timer::Tick].enabled);
    QCOMPARE(child<QTextEdit>(*rig.w, "News")->toPlainText(),
             QStringLiteral("СИСТЕМА ОСТАНОВЛЕНА\nОстановлено пользователем"));
    QCOMPARE(child<QLineEdit>(*rig.w, "pin(1)")->text(), QStringLiteral("1"));

    // A check box toggles in the controller, and shows what the controller holds.
    auto* pulse = child<QCheckBox>(*rig.w, "Ch_pulse");
    QTest::mouseClick(pulse, Qt::LeftButton);
    rig.sync();
    QCOMPARE(rig.s().Ch_pulse, 0);
    QCOMPARE(pulse->checkState(), Qt::Unchecked);
}

void WindowTest::tick_shows_heartbeat_and_caption() {
    uitest::Rig rig;
    rig.start();
    rig.advance(400);  // the heartbeat's first end, before any tick
    const QString caption = rig.w->windowTitle();
    QVERIFY(caption.startsWith(QString(11, ' ')));
    rig.w->click("Start_sys_button");
    rig.sync();
    auto* shape = rig.w->findChild<ui::Shape*>("Shape1");
    QVERIFY(shape);
    rig.advance(2000);
    QCOMPARE(shape->fill(), QColor(255, 0, 0));
    rig.advance(400);
    QCOMPARE(shape->fill(), QColor(kMenuColour.r, kMenuColour.g, kMenuColour.b));
    QCOMPARE(rig.w->windowTitle(), QString::fromStdString(rig.s().Caption));
}

void WindowTest::scales_grow_upwards_without_feedback() {
    uitest::Rig rig;
    rig.start();
    auto* v1 = child<QScrollBar>(*rig.w, "V(1)");
    click_top_arrow(v1);
    rig.sync();
    QCOMPARE(rig.s().V[1].value, 881);  // the top arrow raises the threshold
    QCOMPARE(child<QLabel>(*rig.w, "T2(1)")->text(), QStringLiteral("88.1"));

    // A value the controller writes is shown, and showing it sends nothing back.
    rig.run([](Controller& c) {
        c.set_scale("V(1)", 950);
        c.set_scale("Interval", 60);
    });
    QCOMPARE(rig.s().V[1].value, 950);
    QCOMPARE(rig.s().Interval.value, 60);
    // 1000 at the top (the widget's minimum), 200 at the bottom.
    QCOMPARE(v1->minimum(), -1000);
    QCOMPARE(v1->maximum(), -200);
    QCOMPARE(v1->value(), -950);
    auto* interval = child<QScrollBar>(*rig.w, "Interval");
    QCOMPARE(interval->value(), interval->minimum());  // 60 is the top

    // A disabled scale takes no move.
    auto* dopusk = child<QScrollBar>(*rig.w, "dopusk");
    QVERIFY(!dopusk->isEnabled());
}

void WindowTest::text_fields_follow_every_keystroke() {
    uitest::Rig rig;
    rig.start();
    auto* field = child<QLineEdit>(*rig.w, "peregrev_def");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    rig.sync();
    QCOMPARE(rig.s().peregrev_def, std::string());
    QTest::keyClicks(field, "3");
    rig.sync();
    QCOMPARE(rig.s().peregrev_def, std::string("3"));
    QTest::keyClicks(field, "x");  // stored as typed; converted where it is used
    QCOMPARE(rig.s().peregrev_def, std::string("3x"));
    QCOMPARE(field->cursorPosition(), 2);  // the refresh after each key leaves the cursor alone
    QCOMPARE(field->text(), QStringLiteral("3x"));
}

// ---- Views ----------------------------------------------------------------------------------------

void WindowTest::views_give_window_sizes_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("working") << "OK_set" << "F(4)" << 4185 << 5605;
    QTest::newRow("options") << "settings" << "F(5)" << 5640 << 5805;
    QTest::newRow("log file path") << "fi" << "F(1)" << 4380 << 3735;
    QTest::newRow("executable path") << "tk" << "F(2)" << 4380 << 3735;
}

void WindowTest::views_give_window_sizes() {
    QFETCH(QString, command);
    QFETCH(QString, panel);
    QFETCH(int, width);
    QFETCH(int, height);
    uitest::Rig rig;
    rig.start();
    rig.w->show();
    rig.w->click(command.toStdString());
    rig.sync();
    QCOMPARE(rig.w->size(), window_size(*rig.w, width, height));
    QWidget* p = child<QWidget>(*rig.w, qPrintable(panel));
    QVERIFY(p->isVisible());
    QCOMPARE(p->pos(), QPoint(0, 0));
    QCOMPARE(child<QWidget>(*rig.w, "F(4)")->isVisible(), panel == "F(4)");
    // The panel in view is the one in front where it stands.
    QWidget* front = rig.w->design_area()->childAt(p->geometry().center());
    while (front && front->parentWidget() != rig.w->design_area()) front = front->parentWidget();
    QCOMPARE(front, p);
}

void WindowTest::path_panel_holds_the_menus_data() {
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("apply");
    QTest::newRow("log file") << "fi" << "OK";
    QTest::newRow("executable") << "tk" << "OK2";
}

void WindowTest::path_panel_holds_the_menus() {
    QFETCH(QString, open);
    QFETCH(QString, apply);
    uitest::Rig rig;
    rig.start();
    rig.w->action(open)->trigger();
    rig.sync();
    for (const char* m : {"file", "Tune", "Work"}) QVERIFY2(!rig.w->menu(m)->menuAction()->isEnabled(), m);
    QVERIFY(rig.w->menu("ver")->menuAction()->isEnabled());
    QTest::mouseClick(child<QPushButton>(*rig.w, qPrintable(apply)), Qt::LeftButton);
    rig.sync();
    for (const char* m : {"file", "Tune", "Work"}) QVERIFY2(rig.w->menu(m)->menuAction()->isEnabled(), m);
    QCOMPARE(rig.w->size(), window_size(*rig.w, 4185, 5605));
    QVERIFY(!child<QWidget>(*rig.w, "F(1)")->isVisibleTo(rig.w.get()));
    QVERIFY(!child<QWidget>(*rig.w, "F(2)")->isVisibleTo(rig.w.get()));
    QVERIFY(child<QWidget>(*rig.w, "F(4)")->isVisibleTo(rig.w.get()));
}

void WindowTest::file_lists_follow_and_write_the_path() {
    uitest::Rig rig;
    QDir(rig.dir.path()).mkdir("logs");
    QFile(rig.dir.file("logs/keeper.log")).open(QIODevice::WriteOnly);
    QFile(rig.dir.file("start.sh")).open(QIODevice::WriteOnly);
    rig.start();
    rig.w->show();
    rig.w->action("fi")->trigger();
    rig.sync();
    ui::PathPanel* p = rig.w->path_panel(1);
    const std::string before = rig.s().LogPath1;

    // The lists start at the working directory.
    QCOMPARE(p->directory(), QDir(rig.dir.path()).canonicalPath());
    QCOMPARE(p->drive(), ui::root_of(rig.dir.path()));
    QVERIFY(!p->files()->findItems("start.sh", Qt::MatchExactly).isEmpty());
    QVERIFY(p->files()->findItems("logs", Qt::MatchExactly).isEmpty());  // directories are not files

    // Opening a directory (Enter or a double click) in the directory list moves the file list along,
    // and leaves the path field alone.
    QTreeWidgetItem* logs = p->dirs()->findItems("logs", Qt::MatchExactly | Qt::MatchRecursive).value(0);
    QVERIFY(logs);
    QTest::mouseClick(p->dirs()->viewport(), Qt::LeftButton, {}, p->dirs()->visualItemRect(logs).center());
    rig.sync();
    QCOMPARE(p->directory(), QDir(rig.dir.path()).canonicalPath());  // a single click only selects
    QTest::keyClick(p->dirs(), Qt::Key_Return);
    rig.sync();
    QCOMPARE(p->directory(), QDir(rig.dir.file("logs")).canonicalPath());
    QCOMPARE(p->files()->count(), 1);
    QCOMPARE(rig.s().LogPath1, before);

    // A click on a file writes the field: the directory, one separator, the name.
    QListWidgetItem* item = p->files()->item(0);
    QTest::mouseClick(p->files()->viewport(), Qt::LeftButton, {}, p->files()->visualItemRect(item).center());
    rig.sync();
    const std::string expected = (p->directory() + "/keeper.log").toStdString();
    QCOMPARE(rig.s().LogPath1, expected);
    QCOMPARE(p->field()->text().toStdString(), expected);

    // At a drive's root the name follows the single separator.
    p->open_directory("/");
    rig.sync();
    QCOMPARE(ui::join_path("/", "keeper.log"), QStringLiteral("/keeper.log"));

    // Apply saves and closes; the next opening finds the lists where they were left, not at
    // the stored path.
    rig.w->click("OK");
    rig.sync();
    QCOMPARE(rig.s().LogPath1, expected);
    rig.w->action("fi")->trigger();
    rig.sync();
    QCOMPARE(p->directory(), QStringLiteral("/"));
    // The two panels' lists are their own.
    QCOMPARE(rig.w->path_panel(2)->directory(), QDir(rig.dir.path()).canonicalPath());
}

void WindowTest::unreadable_directory_keeps_lists_usable() {
    uitest::Rig rig;
    rig.start();
    rig.w->show();
    rig.w->action("tk")->trigger();
    rig.sync();
    ui::PathPanel* p = rig.w->path_panel(2);
    const QString gone = rig.dir.file("gone");
    p->open_directory(gone);  // as a directory deleted since it was listed would be
    QCOMPARE(p->files()->count(), 1);
    QListWidgetItem* note = p->files()->item(0);
    QVERIFY(note->text().startsWith(QStringLiteral("Нет доступа: ")));
    QCOMPARE(note->flags(), Qt::NoItemFlags);
    // Clicking the note writes nothing.
    const std::string before = rig.s().Path;
    QTest::mouseClick(p->files()->viewport(), Qt::LeftButton, {}, p->files()->visualItemRect(note).center());
    rig.sync();
    QCOMPARE(rig.s().Path, before);
    // The field and the lists still work.
    p->choose_drive(ui::root_of(rig.dir.path()));
    rig.sync();
    QCOMPARE(p->directory(), QDir(rig.dir.path()).canonicalPath());  // the drive's current directory
    QTest::keyClicks(p->field(), "x");
    rig.sync();
    QCOMPARE(rig.s().Path, before + "x");
}

void WindowTest::final_stop_leaves_the_outputs_safe() {
    uitest::Rig rig;
    rig.start();
    rig.w->action("ps(1)")->trigger();  // valve open: pin 2
    rig.w->action("lu(5)")->trigger();  // lift up: pin 6
    rig.w->action("ss(8)")->trigger();  // stop line: pin 9
    rig.w->click("Start_sys_button");
    rig.sync();
    rig.w->click("Start");  // the valve held open
    rig.run([](Controller& c) { port::lift_up(c); });  // a lift move under way
    QCOMPARE(rig.last_byte(), 1 | 16);
    rig.run([](Controller& c) { final_stop(c, "Программа закрыта"); });
    // Valve closed, lift stopped, stop line high; the reason shown.
    QCOMPARE(rig.last_byte(), 128);
    QVERIFY(!rig.s().timer[Timer::LiftUp].enabled);
    QCOMPARE(child<QTextEdit>(*rig.w, "News")->toPlainText(), QStringLiteral("СИСТЕМА ОСТАНОВЛЕНА\nПрограмма закрыта"));
}

void WindowTest::background_drags_the_window() {
    uitest::Rig rig;
    rig.start();
    rig.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
    const QPoint before = rig.w->pos();
    // On the temperature panel's top edge, right of its caption: no control there.
    QWidget* panel = child<QWidget>(*rig.w, "F(4)");
    const QPoint grip(rig.w->twips().x(2550), 2);
    QCOMPARE(panel->childAt(grip), nullptr);
    QTest::mousePress(panel, Qt::LeftButton, {}, grip);
    QTest::mouseMove(panel, grip + QPoint(40, 30));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, grip + QPoint(40, 30));
    QCOMPARE(rig.w->pos(), before + QPoint(40, 30));
    // A press on a control does not move the window.
    QTest::mouseClick(child<QWidget>(*rig.w, "Stop_sys_button"), Qt::LeftButton);
    rig.sync();
    QCOMPARE(rig.w->pos(), before + QPoint(40, 30));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    WindowTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "window_test.moc"
