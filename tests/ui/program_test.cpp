// The tarnovit program as the operator or a service manager runs it, and its way out: whatever
// ends it on purpose stops the system first and leaves the stop image on the port.

#include "app/Shutdown.h"
#include "port/drivers/VirtualPortFile.h"
#include "tests/ui/ProgramRig.h"
#include "tests/ui/UiRig.h"
#include "ui/MessageBoxSink.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextEdit>
#include <QtTest>

#include <csignal>

using namespace tarnovit;

using uitest::kStopImage;
using uitest::settings_file;
using uitest::start_program;

class ProgramTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void command_line_data();
    void command_line();
    void signal_stops_the_system_data();
    void signal_stops_the_system();
    void signal_while_a_driver_message_waits();
    void no_display_says_how_to_run();
    void closing_the_window_stops_the_system();
    void without_workdir_the_data_directory_is_used();
};

void ProgramTest::command_line_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("says");  // on stdout for code 0, stderr otherwise
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Коды завершения");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("tarnovit " TARNOVIT_VERSION "\n");
    QTest::newRow("unknown option") << QStringList{"--port3", "none"} << 2 << QByteArray("tarnovit: ");
    QTest::newRow("option without value") << QStringList{"--port1"} << 2 << QByteArray("tarnovit: ");
    QTest::newRow("unknown driver") << QStringList{"--port1", "serial"} << 2 << QByteArray("tarnovit: ");
    QTest::newRow("unknown code page") << QStringList{"--codepage=KOI9"} << 2 << QByteArray("tarnovit: ");
    QTest::newRow("missing working directory") << QStringList{"--workdir", "/nonexistent/tarnovit"} << 2 << QByteArray("tarnovit: ");
}

void ProgramTest::command_line() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, says);
    QProcess p;
    p.start(QStringLiteral(TARNOVIT_BIN), args);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    const QByteArray text = code == 0 ? p.readAllStandardOutput() : p.readAllStandardError();
    QVERIFY2(text.contains(says), text.constData());
}

void ProgramTest::signal_stops_the_system_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void ProgramTest::signal_stops_the_system() {
    QFETCH(int, sig);
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("zuduzad.log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settings_file());
    }
    const std::string port = dir.filePath("port").toStdString();
    // Started from elsewhere: --workdir is where the settings file is found.
    QScopedPointer<QProcess> p(start_program(QDir::tempPath(), {"--port1", "virtual:" + QString::fromStdString(port),
                                                                "--port2", "none", "--workdir", dir.path()}));
    QVERIFY(p->waitForStarted(10000));
    // Window creation writes the port twice: the all-low image, then the settings load's close.
    QTRY_VERIFY_WITH_TIMEOUT(port::read_records(port).size() >= 2, 20000);
    const auto before = port::read_records(port).size();
    QCOMPARE(int(*port::read_last_byte(port)), kStopImage);  // the load leaves the system stopped

    ::kill(static_cast<pid_t>(p->processId()), sig);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    // The stop ran (the valve close, the cooling off, the stop image) and its byte is the last.
    QVERIFY(port::read_records(port).size() >= before + 3);
    QCOMPARE(int(*port::read_last_byte(port)), kStopImage);
}

void ProgramTest::signal_while_a_driver_message_waits() {
    // The first driver fails, so window creation opens a driver message. A signal must not wait
    // for an operator who may not be there: the box is confirmed, the stop runs and the program
    // ends. The failure was told once on the error stream.
    QTemporaryDir dir;
    const QString port = dir.filePath("port");
    QScopedPointer<QProcess> p(
        start_program(dir.path(), {"--port1", "none", "--port2", "virtual:" + port, "--workdir", dir.path()},
                      QProcess::SeparateChannels));
    QVERIFY(p->waitForStarted(10000));
    QTest::qWait(2000);
    QCOMPARE(p->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    const QByteArray err = p->readAllStandardError();
    QVERIFY2(err.contains("tarnovit: выход не работает: первый драйвер (none): драйвер не задан"), err.constData());
}

void ProgramTest::no_display_says_how_to_run() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(var);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TARNOVIT_BIN), {"--port1", "none"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("xvfb-run -a tarnovit"));
}

void ProgramTest::closing_the_window_stops_the_system() {
    ui::MessageBoxSink sink;
    uitest::Rig rig(&sink);
    sink.attach(rig.w.get());
    app::Shutdown shutdown(*rig.host, *rig.w, sink);
    bool finished = false;
    shutdown.on_finished = [&] { finished = true; };
    rig.w->on_close_request = [&] { shutdown.request("Программа закрыта", false); };
    rig.start();
    rig.w->show();
    rig.w->action("pf(2)")->trigger();
    rig.w->click("Start_sys_button");
    rig.w->click("Start");  // the valve held open
    QCOMPARE(rig.last_byte(), 0);

    rig.w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.w.get()));
    QTest::keyClick(rig.w.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(rig.w->isVisible());  // open until the stop is done
    QTRY_VERIFY(finished);
    QCOMPARE(rig.last_byte(), 2);
    QCOMPARE(rig.w->findChild<QTextEdit*>("News")->toPlainText(), QStringLiteral("СИСТЕМА ОСТАНОВЛЕНА\nПрограмма закрыта"));
    // Nothing reaches the controller after the final stop: the host takes no event.
    QVERIFY(rig.host->is_shut());
    const auto writes = rig.d1.written.size();
    rig.w->click("Start");
    QVERIFY(!rig.host->run_sync([](Controller&) {}));
    QCOMPARE(rig.d1.written.size(), writes);
    rig.w->close_for_good();
    QVERIFY(!rig.w->isVisible());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ProgramTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "program_test.moc"

void ProgramTest::without_workdir_the_data_directory_is_used() {
    // Started from a directory that holds a settings file of its own: without --workdir the
    // program works in $XDG_DATA_HOME/tarnovit, creates it, and leaves the current one alone.
    QTemporaryDir dir;
    const QString port = dir.filePath("port");
    QScopedPointer<QProcess> p(start_program(dir.path(), {"--port1", "virtual:" + port, "--port2", "none"}));
    QVERIFY(p->waitForStarted(10000));
    const QString settings = dir.path() + "/xdg/tarnovit/zuduzad.log";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(settings), 20000);
    QVERIFY(!QFile::exists(dir.filePath("zuduzad.log")));
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(QFileInfo(dir.path() + "/xdg/tarnovit").permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions{});
    // The first-start defaults bind no role: the stop image is all low.
    QCOMPARE(int(*port::read_last_byte(port.toStdString())), 0);
}
