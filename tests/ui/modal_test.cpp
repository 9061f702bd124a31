// The driver message as a modal box, with the real clock: while it is open nothing reaches the
// controller, neither a tick nor the operator's command; both follow once it is confirmed.

#include "tests/ui/UiRig.h"
#include "ui/MessageBoxSink.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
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
    std::atomic<int> timers{0};
    void on_timer(int) override { ++timers; }
    void on_phase(int p) override {
        if (p != 1) return;
        ++ticks;
        if (sink->is_open()) ++ticks_inside_box;
    }
};

struct Box {
    QString title, text;
    int buttons = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int timers_at_open = 0, timers_at_close = 0;
    bool par_at_close = false;
};

} // namespace

class ModalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void driver_failure_holds_every_event_until_confirmed();
};

void ModalTest::driver_failure_holds_every_event_until_confirmed() {
    ui::MessageBoxSink sink;
    TickWatch watch;
    watch.sink = &sink;
    uitest::Rig rig(&sink, /*real_time=*/true, &watch);
    sink.attach(rig.w.get());
    sink.set_before_ask([&] { rig.hub.publish_now(); });
    sink.set_before_show([&] { rig.w->refresh(); });
    rig.start();
    rig.w->show();
    QCOMPARE(sink.shown(), 0);

    rig.w->change_scale("Interval", 1);  // a tick every second
    rig.w->click("Start_sys_button");
    QTRY_VERIFY_WITH_TIMEOUT(watch.ticks >= 1, 3000);

    // The first box stays open for 2.5 s, two tick periods; every later one is confirmed at once.
    std::vector<Box> boxes;
    QElapsedTimer open_for;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (boxes.empty() || boxes.back().text.isNull()) {
            if (boxes.empty()) boxes.emplace_back();
            Box& b = boxes.back();
            b.title = box->windowTitle();
            b.text = box->text();
            b.buttons = static_cast<int>(box->buttons().size());
            b.icon = box->icon();
            b.timers_at_open = watch.timers;
            open_for.start();
            // An operator command given while the box is open must wait for it.
            if (boxes.size() == 1) rig.w->click("par");
        }
        if (boxes.size() == 1 && open_for.elapsed() < 2500) return;
        boxes.back().timers_at_close = watch.timers;
        // The state as the controller last published it: it is held, so this is the live one.
        boxes.back().par_at_close = rig.hub.latest()->state.par;
        box->accept();
        boxes.emplace_back();  // the next box, if one comes
    });
    closer.start();

    rig.host->run_sync([&](Controller&) { rig.d1.working = false; });  // on the thread that writes
    const int ticks_before = watch.ticks;
    rig.w->action("ps(1)")->trigger();  // one port write: the valve close of the settings load
    QTRY_VERIFY_WITH_TIMEOUT(watch.ticks > ticks_before, 3000);
    // The driver works again; boxes asked for until then are still confirmed, so that no event
    // waits for a box once the closer stops.
    std::atomic<bool> mended{false};
    rig.host->post([&](Controller&) {
        rig.d1.working = true;
        mended = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(mended, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.is_open(), 5000);
    closer.stop();

    QVERIFY(boxes.size() >= 2);
    const Box& first = boxes.front();
    QCOMPARE(first.text, QStringLiteral("LPT driver error\ndlportio.dll"));
    QCOMPARE(first.title, QStringLiteral("Тарновит"));
    QCOMPARE(first.buttons, 1);
    QCOMPARE(first.icon, QMessageBox::NoIcon);
    // Two tick periods passed with the box open, and no timer event and no command ran.
    QCOMPARE(first.timers_at_close, first.timers_at_open);
    QVERIFY(!first.par_at_close);
    QCOMPARE(watch.ticks_inside_box.load(), 0);
    // The command that waited ran, then the tick that fell due.
    QVERIFY(rig.s().par);
    // One box for the one write: the next one came with a later timer event.
    if (boxes.size() > 2) QVERIFY(boxes[1].timers_at_open > first.timers_at_close);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ModalTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "modal_test.moc"
