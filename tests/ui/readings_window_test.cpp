// What the window shows of readings that are missing or failed, and the box of a damaged
// settings file, which stands beside a controller that goes on.
#include "acquisition/Sensors.h"
#include "settings/Settings.h"
#include "tests/ui/UiRig.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

using namespace tarnovit;

namespace {

QLabel* reading_label(ui::MainWindow& w, int r) {
    auto* l = w.findChild<QLabel*>(QStringLiteral("T(%1)").arg(r));
    if (!l) qFatal("no reading display T(%d)", r);
    return l;
}

QColor back_of(QLabel* l) { return l->palette().color(QPalette::Window); }
QColor qcol(const Colour& c) { return QColor(c.r, c.g, c.b); }

void write(const QString& path, const QByteArray& bytes, bool append = false) {
    QFile f(path);
    if (!f.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write");
    f.write(bytes);
}

} // namespace

class ReadingsWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missing_and_failed_readings_have_their_own_colours();
    void damaged_settings_box_stands_beside_a_running_controller();
};

void ReadingsWindowTest::missing_and_failed_readings_have_their_own_colours() {
    uitest::Rig rig;
    rig.start();
    // Before the first reading: no value, grey, on every active row.
    QCOMPARE(reading_label(*rig.w, 1)->text(), QString());
    QCOMPARE(back_of(reading_label(*rig.w, 1)), qcol(kNoReadingBack));
    const QString log = rig.dir.file("keeper.log");
    rig.run([&](Controller& c) {
        c.state().LogPath1 = log.toStdString();
        c.state().kub[3] = true;
        acquisition::apply_row_rules(c.state());
        settings::settings_save(c);  // the start loads the file
    });
    QCOMPARE(back_of(reading_label(*rig.w, 3)), qcol(kNoReadingBack));
    // -127.0 on the dephlegmator, 0.0 in the tank: both failed, the packing good.
    write(log, "12:00:00    -127.0      76.5       0.0\r\n");
    rig.w->click("Start_sys_button");
    rig.advance(2000);
    QCOMPARE(reading_label(*rig.w, 1)->text(), QStringLiteral("-127.0"));
    QCOMPARE(back_of(reading_label(*rig.w, 1)), qcol(kFailedBack));
    QCOMPARE(back_of(reading_label(*rig.w, 2)), QColor(200, 255, 200));
    QCOMPARE(back_of(reading_label(*rig.w, 3)), qcol(kFailedBack));
    QCOMPARE(reading_label(*rig.w, 3)->toolTip(), QStringLiteral("0.0"));
    // Good again: the tank row is white as before.
    write(log, "12:00:01      78.1      76.5      60.0\r\n", true);
    rig.advance(2000);
    QCOMPARE(back_of(reading_label(*rig.w, 1)), QColor(200, 255, 200));
    QCOMPARE(back_of(reading_label(*rig.w, 3)), QColor(255, 255, 255));
    QCOMPARE(reading_label(*rig.w, 3)->toolTip(), QString());
}

void ReadingsWindowTest::damaged_settings_box_stands_beside_a_running_controller() {
    uitest::Rig rig;
    write(rig.dir.file("zuduzad.log"), " 0 \r\nkeeper.log\r\n/opt/logger/start\r\n");
    rig.start();
    QMessageBox* box = rig.w->findChild<QMessageBox*>(QStringLiteral("settings_report_box"));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(box->text().contains(QStringLiteral("поврежден: 107 из 109 строк не прочитаны")));
    QVERIFY(box->text().contains(QStringLiteral("zuduzad.log.damaged-")));
    QVERIFY(QFile::exists(rig.dir.file(QString::fromStdString(rig.s().settings_report.kept_as))));
    // One box per load that found damage: the next refreshes open none.
    rig.sync();
    QCOMPARE(rig.w->findChildren<QMessageBox*>(QStringLiteral("settings_report_box")).size(), 1);
    // The controller goes on while the box stands, and the operator's stop works.
    write(rig.dir.file("keeper.log"), "12:00:00      78.1      76.5\r\n");
    rig.run([](Controller& c) { c.state().role(OutputRole::SystemStop)[3] = true; });
    rig.w->click("Start_sys_button");
    rig.advance(2000);
    QVERIFY(rig.s().timer[Timer::Tick].enabled);
    QCOMPARE(rig.s().readings.row[1], ReadingState::Ok);
    rig.w->click("Stop_sys_button");
    QTRY_VERIFY(rig.s().News.rfind("СИСТЕМА ОСТАНОВЛЕНА", 0) == 0);
    QCOMPARE(rig.last_byte() & 0b100, 0b100);  // the stop image: stop line high
    QVERIFY(box->isVisible());
}

QTEST_MAIN(ReadingsWindowTest)
#include "readings_window_test.moc"
