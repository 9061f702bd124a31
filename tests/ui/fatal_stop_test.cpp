// Endings without the orderly stop, for real: a process that faults, aborts, terminates, gets a
// fatal Qt message or is ended by exit() inside a library, and the tarnovit program losing its X
// server or receiving a fatal signal. Each must leave the stop image on the port.

#include "app/FatalStop.h"
#include "core/Controller.h"
#include "port/LastWrite.h"
#include "port/drivers/NullDriver.h"
#include "port/drivers/VirtualPortDriver.h"
#include "port/drivers/VirtualPortFile.h"
#include "tests/ui/ProgramRig.h"
#include "ui/MonotonicClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace tarnovit;
using uitest::kStopImage;

namespace {

// The child: the program's wiring of the port (slots, stop byte, handlers) under a controller
// that has opened the valve, then the fault named by `fault`.
int child_main(const std::string& fault, const std::string& port_file) {
    ui::MonotonicClock clock;
    port::LastWriteSlot first(1, std::make_unique<port::VirtualPortDriver>(port_file));
    port::LastWriteSlot second(2, std::make_unique<port::NullDriver>());
    app::LastWriteGuard guard(&first, &second);
    std::string error;
    if (!app::install_fatal_stop(error)) return 90;
    port::StopByteKeeper keeper;
    ControllerServices svc;
    svc.clock = &clock;
    svc.user = ::geteuid();
    svc.driver1 = &first;
    svc.driver2 = &second;
    svc.observer = &keeper;
    Controller c(svc);
    keeper.watch(c);
    c.create();
    c.click("Start_sys_button");
    c.click("Start");  // the valve held open
    if (fault == "SIGSEGV") {
        // An address the compiler cannot see through, so the write really happens at run time.
        volatile std::uintptr_t nowhere = 16;
        *reinterpret_cast<volatile int*>(nowhere) = 1;
    } else if (fault == "abort") {
        std::abort();
    } else if (fault == "exception") {
        throw std::runtime_error("необработанное исключение");  // std::terminate
    } else if (fault == "qFatal") {
        qFatal("fatal");
    } else if (fault == "exit") {
        std::exit(1);
    } else if (fault == "exit-after-stop") {
        c.click("Stop_sys_button");  // the orderly stop, as Ctrl+C under Xvfb runs it
        app::note_stopped_in_order();
        std::exit(1);               // then the screen goes, and the Qt plugin calls exit()
    } else {
        ::raise(std::stoi(fault));
    }
    return 91;
}

QString write_settings(const QTemporaryDir& dir) {
    QFile f(dir.filePath("zuduzad.log"));
    if (f.open(QIODevice::WriteOnly)) f.write(uitest::settings_file());
    return dir.filePath("port");
}

// The valve was open (byte 1) before the end, and the stop image is the last byte.
void expect_stop_image_after_open(const std::string& port) {
    const auto records = port::read_records(port);
    QVERIFY(records.size() >= 2);
    QCOMPARE(int(records[records.size() - 2].byte), 1);
    QCOMPARE(int(records.back().byte), kStopImage);
    QCOMPARE(int(*port::read_last_byte(port)), kStopImage);
}

}  // namespace

class FatalStopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void child_fault_data();
    void child_fault();
    void exit_after_the_orderly_stop();
    void program_fatal_signal_data();
    void program_fatal_signal();
    void program_loses_its_x_server();
};

void FatalStopTest::child_fault_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("crashes");
    QTest::newRow("SIGSEGV, a real fault") << "SIGSEGV" << true;
    QTest::newRow("SIGBUS") << QString::number(SIGBUS) << true;
    QTest::newRow("SIGFPE") << QString::number(SIGFPE) << true;
    QTest::newRow("SIGILL") << QString::number(SIGILL) << true;
    QTest::newRow("abort") << "abort" << true;
    QTest::newRow("uncaught exception") << "exception" << true;
    QTest::newRow("fatal Qt message") << "qFatal" << true;
    QTest::newRow("exit() in a library") << "exit" << false;
}

// The screen lost after the orderly stop (Ctrl+C under xvfb-run): the message must not call it
// an ending without the stop, and the stop image stays the last byte.
void FatalStopTest::exit_after_the_orderly_stop() {
    QTemporaryDir dir;
    const QString port = write_settings(dir);
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QCoreApplication::applicationFilePath(), {"--child", "exit-after-stop", port});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(!err.contains("аварийное завершение"), err.constData());
    QVERIFY2(err.contains("после останова системы"), err.constData());
    QCOMPARE(int(*port::read_last_byte(port.toStdString())), kStopImage);
}

void FatalStopTest::child_fault() {
    QFETCH(QString, fault);
    QFETCH(bool, crashes);
    QTemporaryDir dir;
    const QString port = write_settings(dir);
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QCoreApplication::applicationFilePath(), {"--child", fault, port});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), crashes ? QProcess::CrashExit : QProcess::NormalExit);
    if (!crashes) QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("tarnovit: аварийное завершение"), err.constData());
    QVERIFY2(err.contains("на порт записан байт останова"), err.constData());
    expect_stop_image_after_open(port.toStdString());
}

void FatalStopTest::program_fatal_signal_data() {
    QTest::addColumn<int>("sig");
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGUSR1})
        QTest::newRow(sigabbrev_np(sig)) << sig;
}

// The program running the column (after the start every pin is low: the stop line released).
void FatalStopTest::program_fatal_signal() {
    QFETCH(int, sig);
    QTemporaryDir dir;
    const std::string port = write_settings(dir).toStdString();
    QScopedPointer<QProcess> p(uitest::start_program(
        dir.path(), {"--port1", "virtual:" + QString::fromStdString(port), "--port2", "none", "--start", "--workdir", dir.path()},
        QProcess::SeparateChannels));
    QVERIFY(p->waitForStarted(10000));
    // Window creation (all low, then the load's close), then the start: all eight pins low.
    QTRY_VERIFY_WITH_TIMEOUT(port::read_records(port).size() >= 3, 20000);
    QCOMPARE(int(*port::read_last_byte(port)), 0);
    ::kill(static_cast<pid_t>(p->processId()), sig);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitStatus(), QProcess::CrashExit);
    QVERIFY(p->readAllStandardError().contains(QByteArray("(SIG") + sigabbrev_np(sig) + ")"));
    QCOMPARE(int(*port::read_last_byte(port)), kStopImage);
}

void FatalStopTest::program_loses_its_x_server() {
    // A private X server: it writes its display number to the pipe once it accepts clients.
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!xvfb.waitForStarted(10000)) QSKIP("Xvfb is not installed");
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 20000);
    const QString display = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();

    QTemporaryDir dir;
    const std::string port = write_settings(dir).toStdString();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(TARNOVIT_BIN), {"--port1", "virtual:" + QString::fromStdString(port), "--port2", "none", "--start", "--workdir", dir.path()});
    QVERIFY(p.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(port::read_records(port).size() >= 3, 20000);
    QCOMPARE(int(*port::read_last_byte(port)), 0);

    ::kill(static_cast<pid_t>(xvfb.processId()), SIGKILL);
    QVERIFY(xvfb.waitForFinished(10000));
    QVERIFY(p.waitForFinished(20000));
    QVERIFY(p.exitStatus() == QProcess::CrashExit || p.exitCode() != 0);
    QVERIFY(p.readAllStandardError().contains("на порт записан байт останова"));
    QCOMPARE(int(*port::read_last_byte(port)), kStopImage);
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child_main(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    FatalStopTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "fatal_stop_test.moc"
