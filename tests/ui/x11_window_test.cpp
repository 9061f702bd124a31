// The tarnovit program on a real X server (Xvfb) with a window manager (openbox), driven by real
// X input (xdotool), as an operator meets it on a PC whose output fails: a virtual port in a
// directory it may not write. The driver message stands once, and nothing waits for it: the
// working pulses go on, F12, the button "Стоп системы", "Старт системы" and Ctrl+Q all run, and
// once the directory may be written the stop image reaches the output. The same window shows a
// frame around the control a Tab gave the focus to, and a second program on the same working
// directory says in a box why it does not start.
//
// Skips, with the reason, where Xvfb, openbox, xdotool or ImageMagick's import is missing
// (scripts/deps.sh installs them). As root the program runs as "nobody", so that the directory's
// permissions hold for it.

#include "port/drivers/VirtualPortFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
// Roles of the test's settings: valve open pin 2, valve close pin 3, stop line pin 4, working
// signal pin 9 (bit 7), pulsing (1000 ms in every tick of 2 s).
constexpr int kStopImage = 2 | 4;
constexpr int kPulseBit = 128;
// The buttons' centres in the window at 96 dpi, under the menu bar (design twips / 15).
const QPoint kStartButton(48, 280);
const QPoint kStopButton(144, 280);

// Waits until `cond` holds, evaluating it once a round (what xdotool sees may flicker while
// windows come and go).
#define WAIT_FOR(cond, ms) QVERIFY2(QTest::qWaitFor([&] { return bool(cond); }, ms), #cond)

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

} // namespace

class X11WindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void failing_output_never_blocks_the_operator();
    void the_stop_image_reaches_the_output_once_it_works();

private:
    QString xdo(const QStringList& args, int* code = nullptr);
    QImage screenshot();
    QStringList windows_of(qint64 pid, const QString& name = QString());
    Rect geometry(const QString& window);
    QString main_window(qint64 pid);
    QString failing_window(QProcess* p, const QString& dir, int pulses);
    void prepare_workdir(QTemporaryDir& dir);
    QProcess* start_tarnovit(const QString& dir, const QStringList& args);
    // Started and running on the output under `dir`/out, traced to `dir`/trace.jsonl.
    QProcess* start_running(const QString& dir) {
        return start_tarnovit(dir, {"--port1", "virtual:" + dir + "/out/port", "--port2", "none", "--start",
                                    "--trace", dir + "/trace.jsonl"});
    }
    QList<QJsonObject> trace(const QString& dir);
    void own(const QString& path);
    void save_shot(const QImage& img, const QString& name);

    QProcess xvfb_, wm_;
    QString display_;
    QString xdotool_, import_;
    bool as_nobody_ = false;
    QString program_ = QStringLiteral(TARNOVIT_BIN);
    QTemporaryDir program_dir_;  // a copy of the program that "nobody" can reach, when needed
};

// ---- The X server and its tools -----------------------------------------------------------------

void X11WindowTest::initTestCase() {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    const QString openbox = QStandardPaths::findExecutable("openbox");
    xdotool_ = QStandardPaths::findExecutable("xdotool");
    import_ = QStandardPaths::findExecutable("import");
    QStringList missing;
    if (xvfb.isEmpty()) missing << "Xvfb (xvfb)";
    if (openbox.isEmpty()) missing << "openbox";
    if (xdotool_.isEmpty()) missing << "xdotool";
    if (import_.isEmpty()) missing << "import (imagemagick)";
    if (!missing.isEmpty())
        QSKIP(qPrintable("no real X server test without " + missing.join(", ") + "; scripts/deps.sh installs them"));
    as_nobody_ = ::geteuid() == 0;
    if (as_nobody_ && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("running as root and setpriv is missing: the directory's permissions would not hold");
    // A checkout under a directory that only root may enter (/root is 0700): "nobody" runs a copy
    // of the program from a directory it can reach.
    if (as_nobody_ && QProcess::execute("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                    "test", "-x", program_}) != 0) {
        QVERIFY(program_dir_.isValid());
        QVERIFY(::chmod(QFile::encodeName(program_dir_.path()).constData(), 0755) == 0);
        const QString copy = program_dir_.filePath("tarnovit");
        QVERIFY(QFile::copy(program_, copy));
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
        program_ = copy;
        // The leak checker's suppressions lie in the checkout too: a copy beside the program.
        const QString lsan = qEnvironmentVariable("LSAN_OPTIONS");
        const qsizetype at = lsan.indexOf(QLatin1String("suppressions="));
        if (at >= 0) {
            const qsizetype end = lsan.indexOf(':', at);
            const QString file = lsan.mid(at + 13, end < 0 ? -1 : end - at - 13);
            const QString supp = program_dir_.filePath("lsan.supp");
            QVERIFY(QFile::copy(file, supp));
            QVERIFY(::chmod(QFile::encodeName(supp).constData(), 0644) == 0);
            qputenv("LSAN_OPTIONS", QString(lsan).replace(file, supp).toLocal8Bit());
        }
    }

    // -displayfd: the server picks a free display and tells its number.
    xvfb_.start(xvfb, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-ac"});
    QVERIFY(xvfb_.waitForStarted(10000));
    QByteArray number;
    QVERIFY(QTest::qWaitFor([&] {
        number += xvfb_.readAllStandardOutput();
        return number.contains('\n');
    }, 20000));
    display_ = ":" + QString::fromLatin1(number.trimmed());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    wm_.setProcessEnvironment(env);
    wm_.setProcessChannelMode(QProcess::MergedChannels);
    wm_.start(openbox, {});
    QVERIFY(wm_.waitForStarted(10000));
    // The window manager is up once it names itself on the root window.
    QVERIFY2(QTest::qWaitFor([&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        p.waitForFinished(5000);
        return p.readAllStandardOutput().contains("window id");
    }, 20000), wm_.readAll().constData());
}

void X11WindowTest::cleanupTestCase() {
    for (QProcess* p : {&wm_, &xvfb_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
        p->waitForFinished(5000);
    }
}

QString X11WindowTest::xdo(const QStringList& args, int* code) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    // A window that goes while xdotool looks at it ends xdotool with an X error: look again.
    for (int attempt = 0;; ++attempt) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(xdotool_, args);
        p.waitForFinished(10000);
        if (p.readAllStandardError().contains("X Error") && attempt < 5) continue;
        if (code) *code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
}

QImage X11WindowTest::screenshot() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    p.setProcessEnvironment(env);
    p.start(import_, {"-window", "root", "png:-"});
    p.waitForFinished(20000);
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

void X11WindowTest::save_shot(const QImage& img, const QString& name) {
    QDir().mkpath(TARNOVIT_SCREENSHOTS);
    img.save(QStringLiteral(TARNOVIT_SCREENSHOTS "/") + name);
}

QStringList X11WindowTest::windows_of(qint64 pid, const QString& name) {
    QStringList args{"search", "--all", "--onlyvisible", "--pid", QString::number(pid)};
    if (!name.isEmpty()) args << "--name" << name;
    else args << "--name" << ".";
    const QString out = xdo(args);
    return out.isEmpty() ? QStringList() : out.split('\n');
}

Rect X11WindowTest::geometry(const QString& window) {
    Rect r;
    for (const QString& line : xdo({"getwindowgeometry", "--shell", window}).split('\n')) {
        const QStringList kv = line.split('=');
        if (kv.size() != 2) continue;
        const int v = kv[1].toInt();
        if (kv[0] == "X") r.x = v;
        else if (kv[0] == "Y") r.y = v;
        else if (kv[0] == "WIDTH") r.w = v;
        else if (kv[0] == "HEIGHT") r.h = v;
    }
    return r;
}

// The program's biggest visible window that is not a message box.
QString X11WindowTest::main_window(qint64 pid) {
    QString best;
    int area = 0;
    for (const QString& w : windows_of(pid)) {
        if (xdo({"getwindowname", w}) == QStringLiteral("Тарновит")) continue;
        const Rect r = geometry(w);
        if (r.w * r.h > area) {
            area = r.w * r.h;
            best = w;
        }
    }
    return best;
}

// ---- The program ---------------------------------------------------------------------------------

void X11WindowTest::own(const QString& path) {
    if (as_nobody_) QVERIFY(::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0);
}

void X11WindowTest::prepare_workdir(QTemporaryDir& dir) {
    QVERIFY(dir.isValid());
    const QString w = dir.path();
    QVERIFY(::chmod(QFile::encodeName(w).constData(), 0755) == 0);
    // A log that stands still at a room temperature: nothing to stop for, and no watchdog.
    {
        QFile log(w + "/keeper.log");
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("12:00:01      20.0      20.0      20.0      20.0      20.0\r\n");
    }
    QProcess tool;
    const QString settings = QFileInfo(QStringLiteral(TARNOVIT_BIN)).absolutePath() + "/tarnovit-settings";
    QStringList a{w + "/zuduzad.log", "LogPath(1)=" + w + "/keeper.log", "Path=" + w + "/no-logger.sh", "Ch_log=0",
                  "Inter=2", "Interval=2", "Ch_pulse=1"};
    for (const char* role : {"ps", "pf", "ss", "lu", "ld", "zm", "puls"})
        for (int i = 1; i <= 8; ++i) a << QStringLiteral("%1(%2)=False").arg(role).arg(i);
    a << "ps(1)=True" << "pf(2)=True" << "ss(3)=True" << "puls(8)=True";
    tool.start(settings, a);
    QVERIFY(tool.waitForFinished(20000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    QVERIFY(QDir(w).mkdir("out"));
    for (const char* f : {"", "/keeper.log", "/zuduzad.log", "/out"}) own(w + f);
    // The output's directory may not be written: the virtual port file cannot be created.
    QVERIFY(::chmod(QFile::encodeName(w + "/out").constData(), 0555) == 0);
}

QProcess* X11WindowTest::start_tarnovit(const QString& dir, const QStringList& args) {
    auto* p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", dir);
    env.insert("XDG_DATA_HOME", dir + "/xdg");
    env.remove("XDG_RUNTIME_DIR");
    env.remove("WAYLAND_DISPLAY");
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(dir);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList full = QStringList{"--workdir", dir} + args;
    if (as_nobody_) {
        p->start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                        program_} + full);
    } else {
        p->start(program_, full);
    }
    return p;
}

QList<QJsonObject> X11WindowTest::trace(const QString& dir) {
    QList<QJsonObject> out;
    QFile f(dir + "/trace.jsonl");
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

namespace {

int count_news(const QList<QJsonObject>& t, const QString& text) {
    int n = 0;
    for (const QJsonObject& o : t) n += o.contains("news") && o["news"].toString().contains(text);
    return n;
}

int count_decisions(const QList<QJsonObject>& t, const QString& rule) {
    int n = 0;
    for (const QJsonObject& o : t) n += o["decision"].toString() == rule;
    return n;
}

// Rising edges of the working signal among the writes that reached no output.
int lost_pulses(const QList<QJsonObject>& t) {
    int n = 0;
    bool high = false;
    for (const QJsonObject& o : t) {
        if (!o.contains("port")) continue;
        const bool now = o["port"].toInt() & kPulseBit;
        if (now && !high && o["via"].toInt() == 0) ++n;
        high = now;
    }
    return n;
}

// The focus frame's pixels inside `r`: their bounding box, empty when there are none.
QRect frame_pixels(const QImage& img, const Rect& r) {
    QRect box;
    for (int y = r.y; y < r.y + r.h && y < img.height(); ++y)
        for (int x = r.x; x < r.x + r.w && x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (qAbs(c.red() - 0xe0) < 24 && qAbs(c.green() - 0x60) < 24 && c.blue() < 40) box |= QRect(x, y, 1, 1);
        }
    return box;
}

int stderr_count(QByteArray& err, QProcess* p, const char* what) {
    err += p->readAllStandardError();
    return static_cast<int>(err.count(what));
}

} // namespace

// The program's main window, once its failure's one box stands and `pulses` working pulses
// reached no output. (The window is mapped anew when the settings load puts it on top: it is
// looked for once that has settled.)
QString X11WindowTest::failing_window(QProcess* p, const QString& dir, int pulses) {
    QString win;
    [&] {
        WAIT_FOR(windows_of(p->processId(), "^Тарновит$").size() == 1, 30000);
        WAIT_FOR(lost_pulses(trace(dir)) >= pulses, 20000);
        WAIT_FOR(!(win = main_window(p->processId())).isEmpty(), 10000);
    }();
    return win;
}

// ---- The tests -----------------------------------------------------------------------------------

void X11WindowTest::failing_output_never_blocks_the_operator() {
    QTemporaryDir dir;
    prepare_workdir(dir);
    if (QTest::currentTestFailed()) return;
    const QString w = dir.path();
    QScopedPointer<QProcess> p(start_running(w));
    QVERIFY(p->waitForStarted(10000));
    QByteArray err;
    // The one box of the failure, beside the window; ticks go on while it stands: the working
    // signal pulses, though no byte reaches the output.
    const QString win = failing_window(p.data(), w, 3);
    if (QTest::currentTestFailed()) return;
    const Rect wr = geometry(win);
    QCOMPARE(windows_of(p->processId(), "^Тарновит$").size(), qsizetype(1));
    QCOMPARE(stderr_count(err, p.data(), "tarnovit: выход не работает: "), 1);
    QVERIFY(!QFile::exists(w + "/out/port"));
    save_shot(screenshot(), "x11_failing_output.png");

    // Tab moves a visible frame from one control to the next.
    xdo({"windowactivate", "--sync", win});
    xdo({"mousemove", QString::number(wr.x + 200), QString::number(wr.y + 360)});
    xdo({"key", "Tab"});
    QTest::qWait(400);
    const QImage one = screenshot();
    const QRect first = frame_pixels(one, wr);
    xdo({"key", "Tab"});
    QTest::qWait(400);
    const QImage two = screenshot();
    const QRect second = frame_pixels(two, wr);
    save_shot(two, "x11_focus_frame.png");
    QVERIFY2(first.width() >= 8 && first.height() >= 8, "no focus frame after a Tab");
    QVERIFY2(second.width() >= 8 && second.height() >= 8, "no focus frame after the second Tab");
    QVERIFY2(first != second, "the frame did not follow the focus");

    // F12: the operator's stop, from wherever the focus is.
    xdo({"key", "F12"});
    WAIT_FOR(count_decisions(trace(w), "stop_operator") == 1, 10000);
    // "Старт системы" and "Стоп системы" by the mouse, the box still standing.
    const auto click = [&](QPoint at) {
        xdo({"mousemove", QString::number(wr.x + at.x()), QString::number(wr.y + at.y())});
        xdo({"click", "1"});
    };
    click(kStartButton);
    WAIT_FOR(count_decisions(trace(w), "system_start") == 2, 10000);
    click(kStopButton);
    WAIT_FOR(count_decisions(trace(w), "stop_operator") == 2, 10000);
    QCOMPARE(windows_of(p->processId(), "^Тарновит$").size(), qsizetype(1));

    // A second program on the same directory says why it does not start, in a box of its own.
    QScopedPointer<QProcess> other(start_tarnovit(w, {"--port1", "none", "--port2", "none"}));
    QVERIFY(other->waitForStarted(10000));
    WAIT_FOR(windows_of(other->processId(), "^Тарновит$").size() == 1, 30000);
    save_shot(screenshot(), "x11_second_instance.png");
    QCOMPARE(other->state(), QProcess::Running);  // it waits for the OK
    const QString refusal = windows_of(other->processId(), "^Тарновит$").value(0);
    xdo({"windowactivate", "--sync", refusal});
    xdo({"key", "Return"});
    QVERIFY(other->waitForFinished(10000));
    QCOMPARE(other->exitCode(), 3);
    QVERIFY(other->readAllStandardError().contains("второй экземпляр не запускается"));

    // Ctrl+Q ends the program, the failure still standing: the final stop runs first.
    click(kStartButton);
    xdo({"windowactivate", "--sync", win});
    xdo({"key", "ctrl+q"});
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    QVERIFY(count_news(trace(w), "Программа закрыта") >= 1);
    QCOMPARE(stderr_count(err, p.data(), "tarnovit: выход не работает: "), 1);
    // The journal holds the failure as an event of its own.
    QByteArray journal;
    for (const QFileInfo& f : QDir(w + "/journal").entryInfoList({"*.csv"}, QDir::Files)) {
        QFile day(f.filePath());
        if (day.open(QIODevice::ReadOnly)) journal += day.readAll();
    }
    QCOMPARE(journal.count("output_failed"), 1);
    QVERIFY(::chmod(QFile::encodeName(w + "/out").constData(), 0755) == 0);  // for the removal
}

void X11WindowTest::the_stop_image_reaches_the_output_once_it_works() {
    QTemporaryDir dir;
    prepare_workdir(dir);
    if (QTest::currentTestFailed()) return;
    const QString w = dir.path();
    const std::string port_file = (w + "/out/port").toStdString();
    QScopedPointer<QProcess> p(start_running(w));
    QVERIFY(p->waitForStarted(10000));
    QByteArray err;
    const QString win = failing_window(p.data(), w, 1);
    if (QTest::currentTestFailed()) return;
    const Rect wr = geometry(win);

    // The directory may be written again: the next write goes out, and says so, without a box.
    QVERIFY(::chmod(QFile::encodeName(w + "/out").constData(), 0755) == 0);
    WAIT_FOR(tarnovit::port::read_records(port_file).size() >= 2, 10000);
    WAIT_FOR(stderr_count(err, p.data(), "tarnovit: выход снова работает") == 1, 10000);
    // The box that said the byte reached nothing is gone with the failure.
    WAIT_FOR(windows_of(p->processId(), "^Тарновит$").isEmpty(), 10000);

    xdo({"mousemove", QString::number(wr.x + kStopButton.x()), QString::number(wr.y + kStopButton.y())});
    xdo({"click", "1"});
    WAIT_FOR(count_decisions(trace(w), "stop_operator") == 1, 10000);
    // The working pulse under way ends by its timer; then the port holds the stop image.
    WAIT_FOR(tarnovit::port::read_last_byte(port_file).value_or(0) == kStopImage, 5000);
    save_shot(screenshot(), "x11_output_back.png");

    xdo({"windowactivate", "--sync", win});
    xdo({"key", "ctrl+q"});
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(int(tarnovit::port::read_last_byte(port_file).value_or(-1)), kStopImage);
    QCOMPARE(stderr_count(err, p.data(), "tarnovit: выход не работает: "), 1);
}

QTEST_GUILESS_MAIN(X11WindowTest)

#include "x11_window_test.moc"
