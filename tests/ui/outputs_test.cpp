// The outputs as the operator configures them: tarnovit.conf in the working directory fills the
// driver slots, the command line overrides it, and a bad file never keeps the program from
// starting with its stop image on the port.

#include "app/Outputs.h"
#include "port/DriverMessages.h"
#include "port/drivers/DriverFactory.h"
#include "port/drivers/VirtualPortFile.h"
#include "tests/ui/UiRig.h"
#include "ui/MessageBoxSink.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#include <csignal>
#include <functional>

using namespace tarnovit;

namespace {

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The program in `dir`, offscreen, until `ready` holds for its standard error so far; then
// SIGTERM. Returns its standard error.
QByteArray run_until(const QString& dir, const QStringList& args, const std::function<bool(const QByteArray&)>& ready) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(TARNOVIT_BIN), QStringList{"--workdir", dir} + args);
    if (!p.waitForStarted(10000)) return "not started";
    QByteArray err;
    // The caller judges what was read, whether or not the wait ran out.
    (void)QTest::qWaitFor([&] {
        err += p.readAllStandardError();
        return ready(err) || p.state() != QProcess::Running;
    }, 20000);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    p.waitForFinished(20000);
    return err + p.readAllStandardError();
}

// Until the window's creation has written the port (the all-low image, then the load's close).
QByteArray run_until_written(const QString& dir, const QStringList& args, const std::string& port_file) {
    return run_until(dir, args, [&](const QByteArray&) { return port::read_records(port_file).size() >= 2; });
}

} // namespace

class OutputsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conf_fills_slots_and_command_line_overrides();
    void bad_conf_is_told_and_the_program_still_starts();
    void list_ports_without_hardware();
    void missing_board_is_named_in_the_message_details();
    void reasons_go_to_stderr_once_per_change();
};

void OutputsTest::conf_fills_slots_and_command_line_overrides() {
    QTemporaryDir dir;
    const std::string from_conf = dir.filePath("conf-port").toStdString();
    const std::string from_cli = dir.filePath("cli-port").toStdString();
    write_file(dir.filePath("tarnovit.conf"), "# outputs\n[ports]\nport1 = virtual:conf-port\nport2 = none\n");

    const QByteArray err = run_until_written(dir.path(), {}, from_conf);
    QVERIFY2(port::read_records(from_conf).size() >= 2, err.constData());
    QVERIFY2(!err.contains("tarnovit.conf"), err.constData());

    const auto before = port::read_records(from_conf).size();
    run_until_written(dir.path(), {"--port1", "virtual:cli-port"}, from_cli);
    QVERIFY(port::read_records(from_cli).size() >= 2);
    QCOMPARE(port::read_records(from_conf).size(), before);
    // zuduzad.log holds nothing of ours.
    QFile settings(dir.filePath("zuduzad.log"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains("virtual:"));
}

void OutputsTest::bad_conf_is_told_and_the_program_still_starts() {
    QTemporaryDir dir;
    const std::string port_file = dir.filePath("port").toStdString();
    write_file(dir.filePath("tarnovit.conf"), "[ports]\nport1 = fdti\nport2 = virtual:port\nbogus\nprot1 = none\n"
                                              "[readings]\nmin = 200\n");

    // The first slot fails, so the window's first write opens a driver message and the byte
    // goes through the second slot.
    const QByteArray err = run_until(dir.path(), {}, [](const QByteArray& e) { return e.contains("первый драйвер (fdti)"); });
    QVERIFY2(err.contains("tarnovit.conf, строка 4: нет знака \"=\": bogus"), err.constData());
    QVERIFY2(err.contains("неизвестный ключ ports.prot1"), err.constData());
    QVERIFY2(err.contains("readings.min = 200 не меньше readings.max = 125"), err.constData());
    QVERIFY2(err.contains("tarnovit.conf, [ports] port1: Неизвестный драйвер порта \"fdti\""), err.constData());
    QVERIFY2(err.contains("tarnovit: выход не работает: первый драйвер (fdti)"), err.constData());
    QVERIFY(port::read_records(port_file).size() >= 1);
    QCOMPARE(int(*port::read_last_byte(port_file)), 0);
}

void OutputsTest::list_ports_without_hardware() {
    // No display is needed to list the outputs.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(var);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TARNOVIT_BIN), {"--list-ports"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    bool hardware = false;
    for (const char* pattern : {"parport*", "gpiochip*", "hidraw*"})
        hardware = hardware || !QDir("/dev").entryList({pattern}, QDir::System | QDir::Files).isEmpty();
    if (hardware || out.contains(QStringLiteral("Плата реле FTDI"))) QSKIP("this machine has outputs of its own");
    QVERIFY2(out.startsWith(QStringLiteral("Выходы не найдены")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("virtual:ФАЙЛ")));
}

void OutputsTest::missing_board_is_named_in_the_message_details() {
    // The slots as `tarnovit --port1 ftdi --port2 none` fills them, on a machine without a board.
    const app::ParsedOptions parsed = app::parse_options({"--port1", "ftdi", "--port2", "none"});
    QVERIFY(parsed.error.empty());
    app::OutputSlots outputs;
    std::string error;
    QVERIFY(app::make_output_slots(parsed.options, app::OwnConfig{}, port::make_port_driver, outputs, error));

    ui::MessageBoxSink sink;
    std::unique_ptr<port::DriverMessageGate> gate;  // outlives the controller's thread
    uitest::Rig rig(&sink);
    gate = std::make_unique<port::DriverMessageGate>(sink, outputs.first.get(), outputs.second.get(), rig.sim);
    rig.host->run_sync([&](Controller& c) {
        c.services().driver1 = outputs.first.get();
        c.services().driver2 = outputs.second.get();
        c.services().messages = gate.get();
        rig.observers.add(gate.get());
    });
    sink.attach(rig.w.get());
    sink.set_details([&outputs] { return outputs.details(); });

    rig.start();  // window creation writes the all-low image: both slots fail
    QTRY_VERIFY_WITH_TIMEOUT(sink.is_open(), 10000);
    QMessageBox* box = sink.open_box();
    QVERIFY(box);
    // Opened as the operator would, to look at it.
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::ActionRole) b->click();
    QApplication::processEvents();
    QDir().mkpath(TARNOVIT_SCREENSHOTS);
    box->grab().save(QStringLiteral(TARNOVIT_SCREENSHOTS "/driver_message_details.png"));

    int ok_buttons = 0;
    for (QAbstractButton* b : box->buttons()) ok_buttons += box->standardButton(b) == QMessageBox::Ok;
    QCOMPARE(ok_buttons, 1);
    // Both texts of the one write in one box, the reasons beside them.
    const QString text = box->text(), details = box->detailedText();
    QVERIFY2(text.startsWith(QStringLiteral("LPT driver error\ndlportio.dll\n\nLPT driver error\ninpout32.dll\n\n")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("второй драйвер (none): драйвер не задан")), qPrintable(text));
    QVERIFY2(details.startsWith(QStringLiteral("Первый драйвер (ftdi): Не найдена плата FTDI (FT245R / FT232R, "
                                               "USB 0403:6001)")) ||
                 details.startsWith(QStringLiteral("Первый драйвер (ftdi): Платы FTDI: поиск на шине USB")),
             qPrintable(details));
    QVERIFY(details.contains(QStringLiteral("tarnovit --list-ports")));
    QVERIFY(details.contains(QStringLiteral("[ports]")));
    QVERIFY2(details.contains(QStringLiteral("Второй драйвер (none): драйвер не задан")), qPrintable(details));
    // The load's write failed as well (the install message), and raised no second box.
    QCOMPARE(rig.s().Form1_Tag, std::string("3"));
    QCOMPARE(sink.shown(), 1);
    box->accept();
}

void OutputsTest::reasons_go_to_stderr_once_per_change() {
    // The window's creation writes twice and the final stop at least once more: the slots'
    // reasons are the same every time and are told once, in one line.
    QTemporaryDir dir;
    const QByteArray err = run_until(dir.path(), {"--port1", "ftdi", "--port2", "none"},
                                     [](const QByteArray& e) { return e.contains("первый драйвер (ftdi)"); });
    QCOMPARE(err.count("tarnovit: выход не работает: первый драйвер (ftdi): "), 1);
    QCOMPARE(err.count("второй драйвер (none): драйвер не задан; байт 00000000 не передан ни на один выход"), 1);
    QVERIFY2(err.contains("tarnovit --list-ports"), err.constData());
    QCOMPARE(err.count("LPT driver error"), 0);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    OutputsTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "outputs_test.moc"
