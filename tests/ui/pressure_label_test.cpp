// The thresholds as the air's pressure moves them, in a label of their own beside the news
// frame's caption: shown only with the correction on, moving no control, the scales unchanged.

#include "tests/ui/UiRig.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QtTest>

#include <map>

using namespace tarnovit;

namespace {

QByteArray line_with_pressure(const char* time, const char* packing, const char* pressure) {
    QByteArray line = QByteArray(time).leftJustified(8, ' ');
    for (const char* c : {"78.3", packing, "85.0", "25.1", "0", pressure})
        line += " " + QByteArray(c).rightJustified(9, ' ');
    return line + "\r\n";
}

} // namespace

class PressureLabelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shows_the_corrected_thresholds_only_when_on();
};

void PressureLabelTest::shows_the_corrected_thresholds_only_when_on() {
    for (const bool on : {false, true}) {
        uitest::Rig rig;
        rig.c->services().pressure.enabled = on;
        {
            QFile log(rig.dir.file("keeper.log"));
            QVERIFY(log.open(QIODevice::WriteOnly));
            log.write(line_with_pressure("12:00:01", "77.6", "1002.0"));
        }
        rig.start();
        rig.w->show();
        rig.w->edit_text("LogPath(1)", rig.dir.file("keeper.log").toStdString());
        rig.sync();
        rig.w->change_scale("V(1)", 785);
        rig.sync();
        rig.w->change_scale("V(2)", 775);
        rig.sync();
        // The controls by name (Qt's own inner widgets aside).
        std::map<QWidget*, QRect> before;
        for (QWidget* w : rig.w->design_area()->findChildren<QWidget*>())
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QStringLiteral("qt_"))) before[w] = w->geometry();
        rig.w->click("Start_sys_button");
        rig.sync();
        rig.advance(2000);

        auto* label = rig.w->findChild<QLabel*>(QStringLiteral("pressure_thresholds"));
        QVERIFY(label);
        QCOMPARE(label->isVisible(), on);
        QCOMPARE(rig.s().V[2].value, 775);
        if (!on) continue;
        // 1002 hPa: 78.5 - 0.30 and 77.5 - 0.30, in whole tenths.
        QCOMPARE(label->text(), QStringLiteral("1002 гПа: 78.2 / 77.2"));
        // The packing at 77.6 is above its corrected 77.2: the row and the news say so.
        QVERIFY(rig.s().News.rfind("Дефлегматор зашкалил\r\nНасадка зашкалила", 0) == 0);
        for (const auto& [w, rect] : before)
            if (w != label) QCOMPARE(w->geometry(), rect);
        const QRect frame = label->parentWidget()->rect();
        QVERIFY(frame.contains(label->geometry()));
        QDir().mkpath(QStringLiteral(TARNOVIT_SCREENSHOTS));
        QVERIFY(rig.w->grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/pressure.png")));
    }
}

QTEST_MAIN(PressureLabelTest)
#include "pressure_label_test.moc"
