// The order of a start with a long journal: the port gets the stop image before anything opens
// the journal (its history is read after, off the way of the controller), and with --no-journal
// nothing in the journal's directory is opened at all. The order is read from one inotify queue
// that watches the virtual port file and the journal directory: the kernel keeps its events in
// the order they happened.

#include "journal/Record.h"
#include "journal/Writer.h"
#include "port/drivers/VirtualPortFile.h"
#include "tests/ui/ProgramRig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace tarnovit;

namespace {

// Three daily files of ticks every second for several hours each: 54 000 records.
void write_long_journal(const QString& dir) {
    journal::Writer w({dir.toStdString(), 5, 0});
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    journal::Record r;
    r.thresholds = {"88", "78.4", "90", "88", "40"};
    r.readings = {"78.1", "77.9", "85.2", "24.5", ""};
    r.system = "run";
    for (int day = 2; day >= 0; --day) {
        const qint64 base = now - day * 86'400'000LL - 6 * 3'600'000LL;
        for (int i = 0; i < 18'000; ++i) {
            r.wall_ms = base + i * 1000LL;
            r.mono_ms = i * 1000LL;
            w.put(r);
        }
    }
}

struct Seen {
    int port_write = -1;    // index of the first write to the port file
    int journal_open = -1;  // index of the first open in the journal's directory
    QString what;           // what was opened there
    int count = 0;
};

// Reads the queue for up to `ms` milliseconds, or until both kinds have been seen.
void read_events(int fd, int port_watch, int journal_watch, const QByteArray& port_name, Seen& seen, int ms) {
    QElapsedTimer timer;
    timer.start();
    alignas(inotify_event) char buf[8192];
    while (timer.elapsed() < ms && (seen.port_write < 0 || seen.journal_open < 0)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            const QByteArray name = e->len ? QByteArray(e->name) : QByteArray();
            if (e->wd == port_watch && (e->mask & IN_MODIFY) && name == port_name && seen.port_write < 0)
                seen.port_write = seen.count;
            if (e->wd == journal_watch && (e->mask & IN_OPEN) && seen.journal_open < 0) {
                seen.journal_open = seen.count;
                seen.what = name.isEmpty() ? QStringLiteral("(the directory)") : QString::fromUtf8(name);
            }
            ++seen.count;
        }
    }
}

} // namespace

class StartupOrderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void port_written_before_the_journal_is_opened_data();
    void port_written_before_the_journal_is_opened();
};

void StartupOrderTest::port_written_before_the_journal_is_opened_data() {
    QTest::addColumn<bool>("journal");
    QTest::newRow("journal") << true;
    QTest::newRow("--no-journal") << false;
}

void StartupOrderTest::port_written_before_the_journal_is_opened() {
    QFETCH(bool, journal);
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("zuduzad.log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(uitest::settings_file());
    }
    const QString journal_dir = dir.filePath("journal");
    write_long_journal(journal_dir);
    QCOMPARE(QDir(journal_dir).entryList(QDir::Files).size(), 3);

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(fd >= 0);
    const int port_watch = ::inotify_add_watch(fd, QFile::encodeName(dir.path()).constData(), IN_MODIFY);
    const int journal_watch = ::inotify_add_watch(fd, QFile::encodeName(journal_dir).constData(), IN_OPEN);
    QVERIFY(port_watch >= 0 && journal_watch >= 0);

    const QString port = dir.filePath("port");
    QStringList args{"--port1", "virtual:" + port, "--port2", "none", "--workdir", dir.path()};
    if (!journal) args << "--no-journal";
    QScopedPointer<QProcess> p(uitest::start_program(dir.path(), args));
    QVERIFY(p->waitForStarted(10000));

    Seen seen;
    read_events(fd, port_watch, journal_watch, "port", seen, 30000);
    QVERIFY2(seen.port_write >= 0, "the port was never written");
    if (journal) {
        // The chart reads the history after the stop image is out.
        QVERIFY2(seen.journal_open >= 0, "the journal was never read");
        QVERIFY2(seen.port_write < seen.journal_open,
                 qPrintable(QStringLiteral("%1 opened before the first port write").arg(seen.what)));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(port::read_records(port.toStdString()).size() >= 2, 20000);
        QTest::qWait(1500);  // a loader that started late has had its time
    }
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(int(*port::read_last_byte(port.toStdString())), uitest::kStopImage);
    if (!journal) {
        read_events(fd, port_watch, journal_watch, "port", seen, 200);
        QVERIFY2(seen.journal_open < 0, qPrintable(QStringLiteral("--no-journal opened %1").arg(seen.what)));
    }
    ::close(fd);
}

QTEST_GUILESS_MAIN(StartupOrderTest)
#include "startup_order_test.moc"
