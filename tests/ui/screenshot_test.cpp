// Pictures of the working view during a run and of the options view, saved in the build folder
// for a person to look at; the test itself checks that every caption fits its control.

#include "tests/ui/UiRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

using namespace tarnovit;
using uitest::log_line;

namespace {

// Why a control's caption does not fit it, or an empty text.
QString clipped(QWidget* w) {
    // An empty result means the widget fits or has no caption this function measures: widgets that
    // are neither label nor button fall through to the last return.
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty()) return {};
        const QRect box = l->contentsRect();
        QFontMetrics m(l->font());
        // Wrapped text is laid out at the label's real width under a height limit too large to
        // matter (1 << 20), so the result is the height the text really takes. Unwrapped text
        // counts as one line.
        const QRect need = l->wordWrap() ? m.boundingRect(QRect(0, 0, box.width(), 1 << 20), Qt::TextWordWrap, l->text())
                                         : QRect(0, 0, m.horizontalAdvance(l->text()), m.height());
        // Width gets no slack, height 3 px: a text 18 px high passes in a box of 15, one of 19 is
        // reported.
        if (need.width() > box.width() || need.height() > box.height() + 3)
            return QStringLiteral("%1 \"%2\": needs %3x%4 in %5x%6").arg(l->objectName(), l->text())
                .arg(need.width()).arg(need.height()).arg(box.width()).arg(box.height());
        return {};
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
        QFontMetrics m(b->font());
        int room = b->width();
        // The check mark and the gap beside it take their width from the caption, in the sizes the
        // current style gives. Other buttons hold back 8 px, so one 60 px wide leaves 52 for each
        // line.
        if (qobject_cast<QCheckBox*>(b))
            room -= b->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) +
                    b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b);
        else
            room -= 8;
        // Each line is measured alone, because the advance of the whole caption would add the
        // lines together. The first one too wide is reported.
        const QStringList lines = b->text().split('\n');
        for (const QString& line : lines)
            if (m.horizontalAdvance(line) > room)
                return QStringLiteral("%1 \"%2\": %3 px in %4").arg(b->objectName(), line).arg(m.horizontalAdvance(line)).arg(room);
        // With a font 15 px high, two lines need 30: a button of 28 px passes, one of 27 does not.
        if (lines.size() * m.height() > b->height() + 2)
            return QStringLiteral("%1: %2 lines in %3 px").arg(b->objectName()).arg(lines.size()).arg(b->height());
    }
    return {};
}

} // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void captions_fit_their_controls();
    void views();
};

// Collects every misfit before failing, so one run lists them all. findChildren goes down the
// whole tree and does not skip hidden widgets, so controls not on display are measured too.
void ScreenshotTest::captions_fit_their_controls() {
    uitest::Rig rig;
    rig.start();
    QStringList problems;
    for (QWidget* w : rig.w->design_area()->findChildren<QWidget*>())
        if (QString why = clipped(w); !why.isEmpty()) problems << why;
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
}

void ScreenshotTest::views() {
    uitest::Rig rig;
    {
        // The inner block closes the file, which flushes both lines to disk before the rig starts.
        QFile log(rig.dir.file("keeper.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(log_line("12:00:01", {"78.1", "76.4", "91.2", "24.9", "0"}));
        log.write(log_line("12:00:03", {"78.3", "77.6", "85.0", "25.1", "0"}));
    }
    rig.start();
    rig.w->show();
    rig.w->edit_text("LogPath(1)", rig.dir.file("keeper.log").toStdString());
    rig.sync();
    rig.w->click("kub(3)");
    rig.sync();
    // The scales count in tenths: 785 stands for 78.5, 775 for 77.5 and 960 for 96.0.
    rig.w->change_scale("V(1)", 785);
    rig.sync();
    rig.w->change_scale("V(2)", 775);
    rig.sync();
    rig.w->change_scale("V(3)", 960);
    rig.sync();
    rig.w->click("Start_sys_button");
    rig.sync();
    rig.advance(2000);  // one tick: readings, colours, the column's status

    // QPixmap::save creates no folders and would return false without this one; mkpath also
    // succeeds when the folder exists.
    QDir().mkpath(QStringLiteral(TARNOVIT_SCREENSHOTS));
    QPixmap working = rig.w->grab();
    // Below the panels, the standing lines of the outputs not wired yet.
    QLabel* unwired = rig.w->unwired_label();
    QVERIFY(unwired->isVisible());
    QVERIFY(unwired->text().contains(QStringLiteral("Нет выхода")));
    // The unwired label adds its height below the panels and nothing to the width, so the expected
    // size is the view's own plus that height.
    QCOMPARE(working.size(), rig.w->twips().size(4185, 5605) + QSize(0, unwired->height()));
    QVERIFY(working.save(QStringLiteral(TARNOVIT_SCREENSHOTS "/working.png")));

    rig.w->click("settings");
    rig.sync();
    QPixmap options = rig.w->grab();
    QCOMPARE(options.size(), rig.w->twips().size(5640, 5805) + QSize(0, unwired->height()));
    QVERIFY(options.save(QStringLiteral(TARNOVIT_SCREENSHOTS "/options.png")));

    // The options view is closed before the path view is opened, and that one before the last
    // picture.
    rig.w->click("OK_set");
    rig.sync();
    rig.w->click("fi");
    rig.sync();
    QVERIFY(rig.w->grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/path.png")));
    rig.w->click("OK");
    rig.sync();
    QVERIFY(rig.w->design_area()->grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/design.png")));

    // A menu with its check marks, and one of the role menus.
    QMenu* rasp = rig.w->menu("def");
    // popup returns at once, where exec would wait for a choice, so the open menu can be grabbed
    // and then hidden before the next one.
    rasp->popup(QPoint(0, 0));
    QVERIFY(rasp->grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/menu-sensors.png")));
    rasp->hide();
    QMenu* lpt = rig.w->menu("TuneLPT");
    lpt->popup(QPoint(0, 0));
    QVERIFY(lpt->grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/menu-lpt.png")));
    lpt->hide();
}

// Written out instead of QTEST_MAIN so that the style is set before the first widget exists.
// Fusion does not follow the desktop's theme, and clipped() takes its check box sizes from the
// style.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ScreenshotTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "screenshot_test.moc"
