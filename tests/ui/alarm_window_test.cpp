// The alarm in the real window: an alarm-level event stands, with its text and the button at the
// right of the menu bar, and its sound repeats until the operator acknowledges it by the button,
// the menu item after the window's own menus, or F8; a notice sounds once and stands nowhere.
// Without an audio output (as here) the stand-in beep is what repeats. A picture of the alarm is
// saved in the build folder for a person to look at.

#include "notify/AlarmCentre.h"
#include "notify/EventDetector.h"
#include "tests/ui/UiRig.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

using namespace tarnovit;

namespace {

QByteArray log_line(const char* time, const std::vector<std::string>& cols) {
    return QByteArray::fromStdString(test::log_line(time, cols) + "\r\n");
}

struct AlarmRig {
    notify::EventDetector detector;
    uitest::Rig rig{nullptr, false, &detector};
    notify::AlarmCentre centre{notify::SoundConfig{}, false};
    AlarmRig() {
        detector.attach(rig.c.get());
        detector.add_sink(&centre);
        centre.install(rig.w.get());
    }
    QWidget* corner() { return centre.banner(); }
    QLabel* label() { return centre.banner()->findChild<QLabel*>(QStringLiteral("alarm_label")); }
    // A run whose tank passes its limit at the second tick: the controller's own stop, an alarm.
    void tank_stop() {
        QFile log(rig.dir.file("keeper.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(log_line("12:00:01", {"78.1", "76.4", "60.0", "24.9", "0"}));
        log.flush();
        rig.start();
        rig.w->show();
        rig.w->edit_text("LogPath(1)", rig.dir.file("keeper.log").toStdString());
        rig.w->click("kub(3)");
        rig.w->click("Start_sys_button");
        rig.sync();
        rig.advance(2000);
        log.write(log_line("12:00:03", {"78.3", "76.6", "91.0", "25.1", "0"}));
        log.flush();
        rig.advance(2000);
        QCoreApplication::processEvents();
    }
};

} // namespace

class AlarmWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void menu_comes_after_the_windows_own();
    void alarm_stands_until_acknowledged_data();
    void alarm_stands_until_acknowledged();
    void notice_sounds_once_and_stands_nowhere();
};

void AlarmWindowTest::menu_comes_after_the_windows_own() {
    AlarmRig a;
    const QList<QAction*> top = a.rig.w->menuBar()->actions();
    QVERIFY(top.size() >= 2);
    QCOMPARE(top.back()->text(), QStringLiteral("Тревога"));
    QCOMPARE(top[top.size() - 2]->objectName(), QStringLiteral("chart"));
    auto* ack = a.rig.w->findChild<QAction*>(QStringLiteral("alarm_ack"));
    QVERIFY(ack);
    QCOMPARE(ack->text(), QStringLiteral("Квитировать тревогу"));
    QCOMPARE(ack->shortcut(), QKeySequence(Qt::Key_F8));
    // The key is neither the program's exit nor the operator's stop.
    for (const QAction* other : a.rig.w->findChildren<QAction*>())
        if (other != ack) QVERIFY2(other->shortcut() != ack->shortcut(), qPrintable(other->text()));
}

void AlarmWindowTest::alarm_stands_until_acknowledged_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << "button";
    QTest::newRow("menu") << "menu";
    QTest::newRow("key") << "key";
}

void AlarmWindowTest::alarm_stands_until_acknowledged() {
    QFETCH(QString, how);
    AlarmRig a;
    QVERIFY(!a.corner()->isVisible());
    a.tank_stop();
    QCOMPARE(a.rig.s().text_of("Timer1.enabled").value_or(""), std::string("0"));
    QTRY_VERIFY(a.centre.standing());
    QVERIFY(a.corner()->isVisible());
    QCOMPARE(a.label()->text(), QStringLiteral("ТРЕВОГА: СИСТЕМА ОСТАНОВЛЕНА: Достигнут предел температуры бака"));
    // No audio output here: the stand-in beep repeats until the acknowledgement.
    QTRY_VERIFY_WITH_TIMEOUT(a.centre.sound().beeps() >= 2, 10000);
    if (how == "button" && QTest::currentDataTag() == QLatin1String("button")) {
        QDir().mkpath(QStringLiteral(TARNOVIT_SCREENSHOTS));
        // The window and its banner below it, as the screen shows them.
        const QPixmap window = a.rig.w->grab(), banner = a.corner()->grab();
        QPixmap both(window.width(), window.height() + 1 + banner.height());
        both.fill(Qt::white);
        QPainter p(&both);
        p.drawPixmap(0, 0, window);
        p.drawPixmap(0, window.height() + 1, banner);
        p.end();
        QVERIFY(both.save(QStringLiteral(TARNOVIT_SCREENSHOTS "/alarm.png")));
    }
    if (how == "button") QTest::mouseClick(a.corner()->findChild<QPushButton*>(QStringLiteral("alarm_ack_button")), Qt::LeftButton);
    else if (how == "menu") a.rig.w->findChild<QAction*>(QStringLiteral("alarm_ack"))->trigger();
    else QTest::keyClick(a.rig.w.get(), Qt::Key_F8);
    QVERIFY(!a.centre.standing());
    QVERIFY(!a.corner()->isVisible());
    const int beeps = a.centre.sound().beeps();
    QTest::qWait(2500);
    QCOMPARE(a.centre.sound().beeps(), beeps);
}

void AlarmWindowTest::notice_sounds_once_and_stands_nowhere() {
    AlarmRig a;
    a.rig.start();
    a.rig.w->show();
    a.rig.w->click("Start_sys_button");
    a.rig.w->click("Stop_sys_button");  // the operator's own stop: a notice
    a.rig.sync();
    QTRY_COMPARE(a.centre.sound().beeps(), 1);
    QVERIFY(!a.centre.standing());
    QVERIFY(!a.corner()->isVisible());
    QTest::qWait(2500);
    QCOMPARE(a.centre.sound().beeps(), 1);
}

int main(int argc, char** argv) {
    // No sound server for this test: the stand-in beep is what it sees.
    qputenv("PULSE_SERVER", "unix:/nonexistent/tarnovit-test");
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    AlarmWindowTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "alarm_window_test.moc"
