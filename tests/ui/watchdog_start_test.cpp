// The program the watchdog restarts, as tarnovit really runs it: started only when no one but its
// owner (the controller's user or root) can have written it, and never through a symlink.

#include "port/drivers/VirtualPortFile.h"
#include "tests/ui/ProgramRig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnovit;

class WatchdogStartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void start_data();
    void start();
};

// Another user, known by number only: no account, no group of his own.
constexpr uid_t kOther = 12345;

void WatchdogStartTest::start_data() {
    QTest::addColumn<int>("mode");       // of the program
    QTest::addColumn<int>("owner");      // -1: ours
    QTest::addColumn<int>("group");      // -1: ours
    QTest::addColumn<bool>("symlink");   // Path names a symlink to the program
    QTest::addColumn<bool>("runs");
    const int other = static_cast<int>(kOther);
    QTest::newRow("ours") << 0755 << -1 << -1 << false << true;
    QTest::newRow("writable by all") << 0757 << -1 << -1 << false << false;
    QTest::newRow("writable by a group of others") << 0775 << -1 << other << false << false;
    QTest::newRow("of another user") << 0755 << other << -1 << false << false;
    QTest::newRow("a symlink") << 0755 << -1 << -1 << true << false;
    // Root's group holds nobody else, as a user-private group holds its user alone.
    if (::geteuid() == 0) QTest::newRow("writable by the owner's own group") << 0775 << -1 << -1 << false << true;
}

void WatchdogStartTest::start() {
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(int, group);
    QFETCH(bool, symlink);
    QFETCH(bool, runs);
    if ((owner >= 0 || group >= 0) && ::geteuid() != 0) QSKIP("needs root to give a file to another user or group");

    QTemporaryDir dir;
    // A tick every second; the second tick in a row with the same reading time restarts the
    // logger (time_error_def 0), the next such tick stops the system.
    QByteArray settings = uitest::settings_file();
    QList<QByteArray> lines = settings.split('\n');
    lines[73] = " 1 \r";  // line 74: Interval
    lines[109] = "0\r";   // line 110: time_error_def
    settings = lines.join('\n');
    {
        QFile f(dir.filePath("zuduzad.log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settings);
        QFile log(dir.filePath("keeper.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("12:00:01      78.1      77.2      60.3      20.0      20.0\r\n");
        QFile script(dir.filePath("start-logger.sh"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ntouch started\n");
    }
    ::chmod(dir.filePath("zuduzad.log").toLocal8Bit(), 0644);
    const QByteArray program = dir.filePath("start-logger.sh").toLocal8Bit();
    QCOMPARE(::chmod(program, static_cast<mode_t>(mode)), 0);
    if (owner >= 0 || group >= 0)
        QCOMPARE(::chown(program, owner >= 0 ? static_cast<uid_t>(owner) : static_cast<uid_t>(-1),
                         group >= 0 ? static_cast<gid_t>(group) : static_cast<gid_t>(-1)),
                 0);
    if (symlink) {
        // The settings file names the link; the program behind it is ours.
        QVERIFY(QFile::rename(dir.filePath("start-logger.sh"), dir.filePath("real-logger.sh")));
        QCOMPARE(::symlink("real-logger.sh", program), 0);
    }
    const QString trace = dir.filePath("trace");
    const std::string port = dir.filePath("port").toStdString();
    QScopedPointer<QProcess> p(uitest::start_program(
        dir.path(), {"--port1", "virtual:" + QString::fromStdString(port), "--port2", "none", "--workdir", dir.path(),
                     "--start", "--trace", trace}));
    QVERIFY(p->waitForStarted(10000));
    const auto trace_has = [&](const char* text) {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(trace_has("\"launch\""), 40000);
    if (runs) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("started")), 30000);
    } else {
        // Told, counted as a failed start: the next run of bad ticks stops the system.
        // The news line follows the launch line at the end of the same tick.
        QTRY_VERIFY_WITH_TIMEOUT(trace_has("отклонён: файл"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(trace_has("В логе темп-кипера не меняется время показаний"), 40000);
        QCOMPARE(int(*port::read_last_byte(port)), uitest::kStopImage);
        QVERIFY(!QFile::exists(dir.filePath("started")));
    }
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitCode(), 0);
}

QTEST_GUILESS_MAIN(WatchdogStartTest)
#include "watchdog_start_test.moc"
