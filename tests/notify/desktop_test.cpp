// Desktop notifications on a private session bus (dbus-daemon started by the test) with a
// notification server stub of ours that records the calls: alarms critical and replaced while
// one stands, closed when acknowledged; and the controller's ticks and the window's loop going
// on, by their count, while the bus hangs.

#include "notify/AlarmCentre.h"
#include "tests/notify/Daemon.h"
#include "tests/notify/TickRig.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sstream>

using namespace tarnovit;

namespace {

struct Call {
    QString method, summary, body;
    uint replaces = 0;
    int urgency = -1;
    uint id = 0;
};

} // namespace

// The notification server: records every call, answers with a new id or the one replaced.
class NotificationStub : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Call> calls;
public Q_SLOTS:
    uint Notify(const QString&, uint replaces_id, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        const uint id = replaces_id ? replaces_id : ++next_;
        calls.push_back({QStringLiteral("Notify"), summary, body, replaces_id, hints.value(QStringLiteral("urgency")).toInt(), id});
        return id;
    }
    void CloseNotification(uint id) { calls.push_back({QStringLiteral("CloseNotification"), {}, {}, 0, -1, id}); }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    uint next_ = 0;
};

class DesktopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void alarms_are_critical_and_replaced_while_one_stands();
    void ticks_go_on_while_the_bus_hangs();

private:
    notify::Event event(const char* kind, notify::Level level, const char* text) {
        notify::Event e;
        e.kind = kind;
        e.level = level;
        e.text = text;
        e.values = {{"бак", "88.5 <b>"}};
        return e;
    }
    QTemporaryDir dir_;
    test::Daemon bus_;
    NotificationStub stub_;
};

void DesktopTest::initTestCase() {
    const std::string socket = dir_.filePath(QStringLiteral("bus")).toStdString();
    const std::string address = "unix:path=" + socket;
    QVERIFY(bus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, {},
                       dir_.filePath(QStringLiteral("bus.log")).toStdString()));
    QVERIFY(test::wait_for_path(socket));
    // Before the first use of the session bus in this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address));
    QDBusConnection server = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("stub"));
    QVERIFY2(server.isConnected(), qPrintable(server.lastError().message()));
    QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &stub_, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
}

void DesktopTest::alarms_are_critical_and_replaced_while_one_stands() {
    stub_.calls.clear();
    notify::SoundConfig quiet;
    quiet.enabled = false;
    notify::AlarmCentre centre(quiet, true);
    centre.raise(event("stop_tank", notify::Level::Alarm, "СИСТЕМА ОСТАНОВЛЕНА: Достигнут предел температуры бака"));
    QTRY_COMPARE(stub_.calls.size(), 1);
    centre.raise(event("sensor_recovered", notify::Level::Notice, "Показание снова достоверно: бак"));
    QTRY_COMPARE(stub_.calls.size(), 2);
    centre.acknowledge();
    QTRY_COMPARE(stub_.calls.size(), 3);
    centre.raise(event("stop_operator", notify::Level::Notice, "Система остановлена оператором"));
    QTRY_COMPARE(stub_.calls.size(), 4);

    const Call alarm = stub_.calls[0], later = stub_.calls[1], close = stub_.calls[2], notice = stub_.calls[3];
    QCOMPARE(alarm.method, QStringLiteral("Notify"));
    QCOMPARE(alarm.summary, QStringLiteral("СИСТЕМА ОСТАНОВЛЕНА: Достигнут предел температуры бака"));
    QCOMPARE(alarm.body, QStringLiteral("бак: 88.5 &lt;b&gt;"));
    QCOMPARE(alarm.urgency, 2);
    QCOMPARE(alarm.replaces, 0u);
    // While the alarm stands, a later event replaces its notification and keeps it critical.
    QCOMPARE(later.replaces, alarm.id);
    QCOMPARE(later.urgency, 2);
    QVERIFY2(later.body.startsWith(QStringLiteral("Тревога не квитирована: СИСТЕМА ОСТАНОВЛЕНА")), qPrintable(later.body));
    QCOMPARE(close.method, QStringLiteral("CloseNotification"));
    QCOMPARE(close.id, alarm.id);
    // After the acknowledgement: a notification of its own, normal urgency.
    QCOMPARE(notice.replaces, 0u);
    QCOMPARE(notice.urgency, 1);
}

void DesktopTest::ticks_go_on_while_the_bus_hangs() {
    stub_.calls.clear();
    notify::SoundConfig quiet;
    quiet.enabled = false;
    notify::AlarmCentre centre(quiet, true);
    test::TickRig rig(&centre);
    // The run's own first event (the take-off's first valve) comes through while the bus works.
    QTRY_VERIFY(!stub_.calls.isEmpty());
    QTest::qWait(100);
    stub_.calls.clear();
    int loops = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&] { ++loops; });
    beat.start(5);
    bus_.pause();
    for (int i = 0; i < 10; ++i) rig.raise_on_controller("stop_" + std::to_string(i));
    const int ticks = rig.ticks.load(), beats = loops;
    QTRY_VERIFY_WITH_TIMEOUT(rig.ticks.load() >= ticks + 50 && loops >= beats + 20, 30000);
    QCOMPARE(stub_.calls.size(), 0);  // nothing got through the hanging bus
    bus_.resume();
    // One call was waiting, and of the rest only the latest follows it.
    QTRY_COMPARE_WITH_TIMEOUT(stub_.calls.size(), 2, 30000);
    QCOMPARE(stub_.calls[0].summary, QStringLiteral("проверка: stop_0"));
    QCOMPARE(stub_.calls[1].summary, QStringLiteral("проверка: stop_9"));
    QCOMPARE(stub_.calls[1].replaces, stub_.calls[0].id);
    QTest::qWait(200);
    QCOMPARE(stub_.calls.size(), 2);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    DesktopTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "desktop_test.moc"
