#pragma once
// Each event as a desktop notification through the freedesktop Notifications interface on the
// session bus (Qt DBus), on a thread of its own: a bus or a notification server that hangs
// holds neither the window nor the controller. Alarms are critical. While an alarm stands (until
// the operator acknowledges it), every later event replaces its notification rather than
// stacking; at most one call waits for the server, and of the events that come meanwhile only
// the latest is sent after it.

#include "notify/Event.h"

#include <QObject>
#include <QString>
#include <QThread>

namespace tarnovit::notify {

class NotifyWorker;

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // `standing`: the text of the alarm that stands unacknowledged, if any: the event then
    // replaces its notification, stays critical, and the alarm's text stays in it.
    void show(const Event& e, const QString& standing);
    // The alarm was acknowledged: its notification is closed, the next event gets a new one.
    void acknowledged();

Q_SIGNALS:
    void show_requested(QString summary, QString body, bool critical, bool replace);
    void close_requested();

private:
    QThread* thread_ = nullptr;  // left running at exit if a hanging bus holds it
    NotifyWorker* worker_ = nullptr;
};

} // namespace tarnovit::notify
