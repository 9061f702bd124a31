// One tarnovit per working directory, and start-up files that could block it.

#include "tests/ui/ProgramRig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace tarnovit;

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void second_instance_names_the_first();
    void fifo_as_trace_is_refused_at_once();
};

// Runs three starts on one directory: the first holds it, the later ones are refused while it
// lives, and the third takes over once it is killed.
void SingleInstanceTest::second_instance_names_the_first() {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QStringList args{"--port1", "virtual:" + dir.filePath("port"), "--port2", "none", "--workdir", dir.path()};
    // Separate channels keep the error output readable on its own; merged, it would arrive with
    // the standard output.
    QScopedPointer<QProcess> first(uitest::start_program(dir.path(), args, QProcess::SeparateChannels));
    QVERIFY(first->waitForStarted(10000));
    // A started process may not have reached its working directory yet; the settings file
    // appearing there shows that it has.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("zuduzad.log")), 20000);

    // The same directory under another name (a symlink) is the same directory.
    QVERIFY(QFile::link(dir.path(), elsewhere.filePath("same")));
    for (const QString& workdir : {dir.path(), elsewhere.filePath("same")}) {
        // The second start has its own current directory and port file, so the working directory
        // is all it shares with the first.
        QScopedPointer<QProcess> second(uitest::start_program(
            elsewhere.path(), {"--port1", "virtual:" + elsewhere.filePath("port"), "--port2", "none", "--workdir", workdir},
            QProcess::SeparateChannels));
        QVERIFY(second->waitForFinished(20000));
        // An exit code means something only after a normal exit, so this is checked first.
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 3);
        const QString err = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(err.contains(QString("уже работает tarnovit (pid %1)").arg(first->processId())), qPrintable(err));
    }
    QCOMPARE(first->state(), QProcess::Running);

    // The lock goes with its holder, however it ends; the file stays and is taken again.
    first->kill();
    QVERIFY(first->waitForFinished(10000));
    QScopedPointer<QProcess> third(uitest::start_program(dir.path(), args, QProcess::SeparateChannels));
    QVERIFY(third->waitForStarted(10000));
    // A refused start also counts as started for a moment, so only one still running after 1.5 s
    // has taken the directory.
    QTest::qWait(1500);
    QCOMPARE(third->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(third->processId()), SIGTERM);
    QVERIFY(third->waitForFinished(20000));
    QCOMPARE(third->exitCode(), 0);
}

// Opening a FIFO for writing normally blocks until somebody reads it, and nobody does here. A
// program that simply opened it would hang past the 20 s limit instead of exiting with 2.
void SingleInstanceTest::fifo_as_trace_is_refused_at_once() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("trace");
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QScopedPointer<QProcess> p(uitest::start_program(
        dir.path(), {"--port1", "none", "--port2", "none", "--workdir", dir.path(), "--trace", fifo},
        QProcess::SeparateChannels));
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitCode(), 2);
    QVERIFY(p->readAllStandardError().contains("не обычный файл"));
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
