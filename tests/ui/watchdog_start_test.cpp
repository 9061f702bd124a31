// The program the watchdog restarts, as tarnovit really runs it: started only when neither the
// settings file that names it nor the program itself could have been written by someone else.

#include "port/drivers/VirtualPortFile.h"
#include "tests/ui/ProgramRig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnovit;

class WatchdogStartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void start_data();
    void start();
};

void WatchdogStartTest::start_data() {
    QTest::addColumn<QString>("file");   // the file whose owner or mode is changed
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("other_owner");
    QTest::addColumn<bool>("runs");
    QTest::newRow("both ours") << "start-logger.sh" << 0755 << false << true;
    QTest::newRow("program writable by the group") << "start-logger.sh" << 0775 << false << false;
    QTest::newRow("program writable by all") << "start-logger.sh" << 0757 << false << false;
    QTest::newRow("settings file writable by the group") << "zuduzad.log" << 0664 << false << false;
    QTest::newRow("program of another user") << "start-logger.sh" << 0755 << true << false;
    QTest::newRow("settings file of another user") << "zuduzad.log" << 0644 << true << false;
}

void WatchdogStartTest::start() {
    QFETCH(QString, file);
    QFETCH(int, mode);
    QFETCH(bool, other_owner);
    QFETCH(bool, runs);
    const passwd* nobody = ::getpwnam("nobody");
    if (other_owner && (::geteuid() != 0 || !nobody)) QSKIP("needs root to give a file to another user");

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
    ::chmod(dir.filePath("start-logger.sh").toLocal8Bit(), 0755);
    const QByteArray changed = dir.filePath(file).toLocal8Bit();
    QCOMPARE(::chmod(changed, mode), 0);
    if (other_owner) QCOMPARE(::chown(changed, nobody->pw_uid, nobody->pw_gid), 0);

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
