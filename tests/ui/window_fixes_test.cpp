// Where the window misled its operator and now does not: threshold displays that disagree with
// their scales, scales deaf to the keyboard, a news box that cut long texts, slices of hidden
// panels in the working view.
#include "settings/Settings.h"
#include "tests/ui/UiRig.h"

#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using namespace tarnovit;

namespace {

template <typename T> T* child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromUtf8(name));
    if (!c) qFatal("no widget %s", name);
    return c;
}

// The panels that show any part of themselves in the window's view.
QStringList panels_in_view(ui::MainWindow& w) {
    QStringList out;
    QWidget* view = w.centralWidget();
    for (const char* name : {"F(1)", "F(2)", "F(4)", "F(5)", "Frame2"}) {
        QWidget* p = child<QWidget>(w, name);
        if (!p->isVisible()) continue;
        const QRect in_view(p->mapTo(view, QPoint(0, 0)), p->size());
        // Covered by the temperature panel in front of it, it does not show.
        QRegion shown = QRegion(in_view) & QRegion(view->rect());
        if (QString(name) != "F(4)") {
            QWidget* f4 = child<QWidget>(w, "F(4)");
            if (f4->isVisible()) shown -= QRect(f4->mapTo(view, QPoint(0, 0)), f4->size());
        }
        if (!shown.isEmpty()) out << name;
    }
    return out;
}

} // namespace

class WindowFixesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threshold_displays_show_their_scales();
    void scales_answer_the_keyboard();
    void long_news_scrolls();
    void working_view_shows_only_the_temperature_panel();
};

void WindowFixesTest::threshold_displays_show_their_scales() {
    uitest::Rig rig;
    rig.w->start();  // a fresh start: the file is created with "55" on the threshold text lines
    QCOMPARE(rig.s().T2[1], std::string("55"));  // the state keeps the file's text as stored
    QCOMPARE(child<QLabel>(*rig.w, "T2(1)")->text(), QStringLiteral("88"));
    QCOMPARE(child<QLabel>(*rig.w, "T2(2)")->text(), QStringLiteral("77"));
    rig.w->change_scale("V(2)", 785);
    QTRY_COMPARE(child<QLabel>(*rig.w, "T2(2)")->text(), QStringLiteral("78.5"));
}

void WindowFixesTest::scales_answer_the_keyboard() {
    uitest::Rig rig;
    rig.w->start();
    rig.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
    auto* v1 = child<QScrollBar>(*rig.w, "V(1)");
    QCOMPARE(v1->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    v1->setFocus();
    struct Key {
        Qt::Key key;
        int value;  // V(1) afterwards
    } keys[] = {{Qt::Key_Up, 881}, {Qt::Key_Up, 882}, {Qt::Key_Down, 881}, {Qt::Key_PageDown, 871},
                {Qt::Key_PageUp, 881}, {Qt::Key_PageUp, 891}};
    for (const Key& k : keys) {
        QTest::keyClick(v1, k.key);
        QTRY_COMPARE(rig.s().V[1].value, k.value);
    }
    // At the end of its range a scale stays there.
    rig.w->change_scale("V(1)", 995);
    QTRY_COMPARE(rig.s().V[1].value, 995);
    QTest::keyClick(v1, Qt::Key_PageUp);
    QTRY_COMPARE(rig.s().V[1].value, 1000);
}

void WindowFixesTest::long_news_scrolls() {
    uitest::Rig rig;
    rig.w->start();
    rig.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
    // A fresh start's text: the Auto command's line, then the load's three, wrapped into more
    // lines than the box holds.
    auto* news = child<QTextEdit>(*rig.w, "News");
    QScrollBar* bar = news->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QVERIFY(bar->isVisible());
    bar->setValue(bar->maximum());
    const QTextCursor last = news->cursorForPosition(QPoint(news->viewport()->width() / 2, news->viewport()->height() - 4));
    QCOMPARE(last.block().text(), QStringLiteral("Проверьте состояние всех настроек."));
}

void WindowFixesTest::working_view_shows_only_the_temperature_panel() {
    for (bool file_found : {false, true}) {
        uitest::Rig rig;
        if (file_found) {
            // A settings file from an earlier run; the window is created with every panel shown.
            settings::settings_save(*rig.c);
            for (const char* p : {"F(1)", "F(2)", "F(4)", "F(5)"}) rig.s().control(p).visible = true;
        }
        rig.w->start();
        rig.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
        QTRY_COMPARE(panels_in_view(*rig.w), QStringList{"F(4)"});
        if (file_found) {
            QDir().mkpath(TARNOVIT_SCREENSHOTS);
            QVERIFY(rig.w->grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/working-after-start.png")));
        }
    }
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    WindowFixesTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "window_fixes_test.moc"
