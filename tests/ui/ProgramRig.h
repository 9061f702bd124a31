#pragma once
// The tarnovit program run as the operator runs it: its settings file and its process.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarnovit::uitest {

// A settings file with the roles bound: valve open on pin 2, valve close on pin 3, the stop
// line on pin 4, the coil cooling on pin 5 (lines 7, 16, 25 and 50). ASCII only, CR LF.
inline QByteArray settings_file() {
    QList<QByteArray> lines(111);
    lines[1] = " 0 ";
    lines[2] = "keeper.log";
    lines[3] = "start-logger.sh";
    for (int i = 4; i <= 62; ++i) lines[i] = "False";
    lines[6] = "True";  // opstop(3)
    for (int line : {7, 16, 25, 50}) lines[line] = "True";
    for (int i = 63; i <= 67; ++i) lines[i] = "88";
    for (int i = 68; i <= 72; ++i) lines[i] = " 880 ";
    lines[73] = "2";
    lines[74] = " 2 ";
    for (int i = 75; i <= 94; ++i) lines[i] = "False";
    lines[75] = "True";  // da(1)
    lines[81] = "True";  // na(2)
    const char* rest[] = {"2000", "60", "1000", "1000", "4000", " 990 ", " 1 ", "4", "1",
                          "1000", "60", "10", " 1 ", " 1 ", " 1 ", "5"};
    for (int i = 95; i <= 110; ++i) lines[i] = rest[i - 95];
    QByteArray out;
    for (int i = 1; i <= 110; ++i) out += lines[i] + "\r\n";
    return out;
}

constexpr int kStopImage = 2 | 4;  // valve close and stop line high; valve open and cooling low

inline QProcess* start_program(const QString& dir, const QStringList& args,
                        QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel) {
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // A run without --workdir must not touch the user's own data directory.
    env.insert("XDG_DATA_HOME", dir + "/xdg");
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(dir);
    p->setProcessChannelMode(mode);
    p->start(QStringLiteral(TARNOVIT_BIN), args);
    return p;
}

} // namespace tarnovit::uitest
