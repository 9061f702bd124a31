// The alarms in the program as the operator runs it: tarnovit.conf names a web hook whose URL
// holds a secret and whose server answers 500. The program's final stop during a run reaches the
// hook before the program ends, the failure is told on stderr, and the secret never is.

#include "tests/notify/LoopbackServer.h"
#include "tests/ui/ProgramRig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tarnovit;

// Runs the program as a child process against an HTTP server living inside the test. The server
// comes first because its URL goes into a file the program reads. The slot then fills a temporary
// folder, starts the program there, waits for a known phrase on stderr, sends SIGTERM, and checks
// the exit, the request received and all the stderr collected.
class AlarmProgramTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void final_stop_reaches_the_hook_and_its_failure_is_told_without_the_secret();
};

void AlarmProgramTest::final_stop_reaches_the_hook_and_its_failure_is_told_without_the_secret() {
    test::LoopbackServer hook(test::LoopbackServer::Mode::Http, 500);
    QTemporaryDir dir;
    QFile settings(dir.filePath("zuduzad.log"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(uitest::settings_file());
    settings.close();
    QFile conf(dir.filePath("tarnovit.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    QFile hook_file(dir.filePath("hook.url"));
    QVERIFY(hook_file.open(QIODevice::WriteOnly));
    // The path compared below has no newline, so the one written here must not end up in the
    // request.
    hook_file.write(QByteArray::fromStdString(hook.url("/botSECRET-TOKEN/sendMessage")) + "\n");
    hook_file.close();
    QFile::setPermissions(hook_file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    conf.write(QByteArray("[alarm]\nsound = false\n[notify]\ndesktop = false\nwebhook_file = hook.url\n"
                          "webhook_body = {\"chat_id\":\"42\",\"text\":\"{text}\"}\n"));
    conf.close();
    QFile::setPermissions(conf.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Owned here, so a failed check that returns early still kills the child.
    std::unique_ptr<QProcess> p(uitest::start_program(
        dir.path(), {"--workdir", dir.path(), "--port1", "virtual:" + dir.filePath("port"), "--port2", "none",
                     "--no-journal", "--start"},
        QProcess::SeparateChannels));
    QVERIFY(p->waitForStarted(10000));
    QByteArray err;
    // The condition runs repeatedly and each read drains the pipe; appending finds a phrase split
    // between reads and keeps everything for the secret check.
    QTRY_VERIFY_WITH_TIMEOUT((err += p->readAllStandardError()).contains("поток контроллера"), 20000);
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    QVERIFY(p->waitForFinished(20000));
    err += p->readAllStandardError();
    // A SIGTERM left unhandled would give CrashExit here.
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    // The program has already ended, so the request was sent before its exit; this also guards
    // front() against an empty list.
    QVERIFY(hook.wait_for(1, std::chrono::seconds(1)));
    const auto req = hook.requests().front();
    QCOMPARE(QString::fromStdString(req.path), QStringLiteral("/botSECRET-TOKEN/sendMessage"));
    QVERIFY2(QString::fromStdString(req.body).contains(QStringLiteral("СИСТЕМА ОСТАНОВЛЕНА: Программа закрыта: SIGTERM")),
             req.body.c_str());
    QVERIFY2(err.contains("tarnovit: Оповещение: веб-хук не работает: сервер ответил 500"), err.constData());
    QVERIFY2(!err.contains("SECRET"), err.constData());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AlarmProgramTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "alarm_program_test.moc"
