// The yardstick of bench_window: the least a Qt window that shows something once a second
// costs. One label, its text the time, set by a 1 s timer.
#include <QApplication>
#include <QLabel>
#include <QTime>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label;
    label.setMinimumWidth(200);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &label,
                     [&label] { label.setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))); });
    timer.start(1000);
    label.show();
    return app.exec();
}
