// The program's own threads carry their names, so `top -H`, `ps -L` and a debugger tell them
// apart: the running program's /proc/PID/task/*/comm names the controller and the journal.

#include "port/drivers/VirtualPortFile.h"
#include "tests/ui/ProgramRig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tarnovit;

class ThreadNamesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void running_program_names_its_threads();
};

namespace {

QSet<QString> thread_names(qint64 pid) {
    QSet<QString> names;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly)) names.insert(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

} // namespace

void ThreadNamesTest::running_program_names_its_threads() {
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("zuduzad.log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(uitest::settings_file());
    }
    const std::string port = dir.filePath("port").toStdString();
    QScopedPointer<QProcess> p(uitest::start_program(
        dir.path(), {"--port1", "virtual:" + QString::fromStdString(port), "--port2", "none", "--workdir", dir.path()}));
    QVERIFY(p->waitForStarted(10000));
    // The settings load has written the port: the controller's thread is running.
    QTRY_VERIFY_WITH_TIMEOUT(port::read_records(port).size() >= 2, 20000);
    QSet<QString> names;
    const QStringList ours{"tarnovit-ctl", "tarnovit-jrnl"};
    QTRY_VERIFY_WITH_TIMEOUT((names = thread_names(p->processId()), names.contains(ours[0]) && names.contains(ours[1])),
                             10000);
    QVERIFY2(names.contains("tarnovit"), qPrintable(QStringList(names.values()).join(", ")));  // the window's

    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitCode(), 0);
}

QTEST_GUILESS_MAIN(ThreadNamesTest)
#include "thread_names_test.moc"
