// The driver message with the real clock: the box is not modal and nothing waits for it. While
// it stands the ticks go on and the operator's commands run at once, the stop among them; the
// failure that lasts raises no second box, and working again raises none.

#include "port/DriverMessages.h"
#include "tests/ui/UiRig.h"
#include "ui/MessageBoxSink.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QtTest>

#include <atomic>

using namespace tarnovit;

namespace {

// Counts the ticks that begin while a box is open. Written on the controller's thread, read on
// the window's.
struct TickWatch : ControllerObserver {
    const ui::MessageBoxSink* sink = nullptr;
    std::atomic<int> ticks{0};
    std::atomic<int> ticks_inside_box{0};
    void on_phase(int p) override {
        if (p != 1) return;
        ++ticks;
        if (sink->is_open()) ++ticks_inside_box;
    }
};

} // namespace

class DriverMessageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nothing_waits_for_the_box();
    void a_message_of_another_kind_has_a_box_of_its_own();
};

void DriverMessageTest::nothing_waits_for_the_box() {
    ui::MessageBoxSink sink;
    TickWatch watch;
    watch.sink = &sink;
    std::unique_ptr<port::DriverMessageGate> gate;  // outlives the controller's thread
    uitest::Rig rig(&sink, /*real_time=*/true, &watch);
    gate = std::make_unique<port::DriverMessageGate>(sink, &rig.d1, &rig.d2, rig.real);
    rig.host->run_sync([&](Controller& c) {
        c.services().messages = gate.get();
        rig.observers.add(gate.get());
    });
    sink.attach(rig.w.get());
    sink.set_before_show([&] { rig.w->refresh(); });
    rig.start();
    rig.w->show();
    QCOMPARE(sink.shown(), 0);

    rig.w->change_scale("Interval", 1);  // a tick every second
    rig.w->click("Start_sys_button");
    QTRY_VERIFY_WITH_TIMEOUT(watch.ticks >= 1, 3000);

    rig.host->run_sync([&](Controller&) {  // on the thread that writes
        rig.d1.working = false;
        rig.d2.working = false;
    });
    QTRY_VERIFY_WITH_TIMEOUT(sink.is_open(), 3000);
    QMessageBox* box = sink.open_box();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Тарновит"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->buttons().size(), qsizetype(1));
    QVERIFY(box->text().startsWith(QStringLiteral("LPT driver error\ndlportio.dll\n\nLPT driver error\ninpout32.dll\n\n")));
    QVERIFY(box->text().contains(QStringLiteral("первый драйвер (fake): test driver off")));
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());

    // Two tick periods with the box open: the ticks go on, and a command runs at once.
    const int ticks_at_open = watch.ticks;
    rig.w->click("par");
    QTRY_VERIFY_WITH_TIMEOUT(rig.s().par, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(watch.ticks >= ticks_at_open + 2, 4000);
    QVERIFY(sink.is_open());
    QVERIFY(watch.ticks_inside_box >= 2);
    // The window shows that the byte reached no output.
    rig.sync();
    QCOMPARE(rig.w->shown_snapshot()->port_via, 0);

    // The operator's stop, with the box still open.
    rig.w->click("Stop_sys_button");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.s().timer[Timer::Tick].enabled, 1000);
    QVERIFY(sink.is_open());
    QVERIFY(rig.s().News.find("СИСТЕМА ОСТАНОВЛЕНА") != std::string::npos);
    // The lasting failure raised no other box.
    QCOMPARE(sink.shown(), 1);

    // Working again: the stop image goes out at the next write, no box.
    rig.host->run_sync([&](Controller&) { rig.d1.working = true; });
    rig.w->click("Start_sys_button");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.d1.written.empty() && rig.s().timer[Timer::Tick].enabled, 3000);
    QCOMPARE(sink.shown(), 1);
    box->accept();
    QTRY_VERIFY(!sink.is_open());
}

void DriverMessageTest::a_message_of_another_kind_has_a_box_of_its_own() {
    ui::MessageBoxSink sink;
    sink.show("LPT driver error\r\ndlportio.dll");
    sink.show("Файл настроек повреждён");
    sink.show("LPT driver error\r\nIstall dlportio.dll or inpout32.dll");
    QList<QMessageBox*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) open << box;
    QCOMPARE(open.size(), qsizetype(2));
    QStringList texts;
    for (QMessageBox* box : open) texts << box->text();
    texts.sort();
    QCOMPARE(texts, (QStringList{"LPT driver error\nIstall dlportio.dll or inpout32.dll", "Файл настроек повреждён"}));
    // The output works again: its box goes, the other stays.
    sink.withdraw("LPT driver error");
    QTRY_COMPARE(sink.open_box() ? sink.open_box()->text() : QString(), QStringLiteral("Файл настроек повреждён"));
    QVERIFY(sink.is_open());
    sink.confirm_open();
    QTRY_VERIFY(!sink.is_open());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    DriverMessageTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "driver_message_test.moc"
