/*
 * Shows events through the desktop's notification service over the session bus. DesktopNotifier
 * composes the text on the caller's thread and emits queued signals; NotifyWorker, living on a
 * thread of its own, makes the bus calls, so a slow bus does not hold the window. The worker sends
 * one Notify at a time, because the id in its reply decides what the next one may replace. While
 * an alarm stands, later events take the place of its notification instead of piling up beside it.
 */
#include "notify/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

#include <optional>

namespace tarnovit::notify {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

class NotifyWorker : public QObject {
public:
    struct Pending {
        QString summary, body;
        bool critical = false, replace = false;
    };

    void show(Pending p) {
        if (in_flight_) {
            // There is one waiting place: an event that comes while another waits overwrites it,
            // so a burst ends with the newest.
            waiting_ = std::move(p);
            return;
        }
        send(p);
    }
    void close() {
        // Forgotten even when there is nothing to close, so that the next alarm opens a
        // notification of its own.
        standing_id_ = 0;
        if (last_id_ == 0) return;
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
        m << last_id_;
        QDBusConnection::sessionBus().asyncCall(m);
        last_id_ = 0;
    }

private:
    void send(const Pending& p) {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        QVariantMap hints;
        // The notification standard wants this hint as a byte, hence uchar: 2 is critical, 1 is
        // normal.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(p.critical ? 2 : 1));
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tarnovit"));
        // Zero asks the service for a new notification.
        const quint32 replaces = p.replace ? standing_id_ : 0;
        // The last argument is the expiry time: 0 keeps a critical notification until it is
        // closed, -1 leaves the time to the service.
        m << QStringLiteral("Тарновит") << replaces << QStringLiteral("tarnovit") << p.summary << p.body
          << QStringList() << hints << qint32(p.critical ? 0 : -1);
        in_flight_ = true;
        // The notification an alarm keeps replacing: the alarm's own, or the one it replaced.
        const bool keeps = p.replace || p.critical;
        auto* w = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, keeps] {
            QDBusPendingReply<quint32> reply = *w;
            w->deleteLater();
            in_flight_ = false;
            // After an error both ids keep their former values, and the waiting event is sent all
            // the same.
            if (!reply.isError()) {
                last_id_ = reply.value();
                if (keeps) standing_id_ = last_id_;
            }
            if (waiting_) {
                Pending next = std::move(*waiting_);
                waiting_.reset();
                // The alarm may have been acknowledged while this event waited, or its
                // notification may have failed; there is then nothing to replace.
                if (next.replace && standing_id_ == 0) next.replace = false;
                send(next);
            }
        });
    }

    bool in_flight_ = false;
    std::optional<Pending> waiting_;
    quint32 standing_id_ = 0;  // the notification an alarm keeps replacing
    quint32 last_id_ = 0;
};

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("tarnovit-notify"));  // the thread's name: 15 characters at most
    worker_ = new NotifyWorker;
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &DesktopNotifier::show_requested, worker_,
            [w = worker_](QString summary, QString body, bool critical, bool replace) {
                w->show({std::move(summary), std::move(body), critical, replace});
            },
            Qt::QueuedConnection);
    connect(this, &DesktopNotifier::close_requested, worker_, [w = worker_] { w->close(); }, Qt::QueuedConnection);
    thread_->start();
}

DesktopNotifier::~DesktopNotifier() {
    disconnect(this, nullptr, worker_, nullptr);
    thread_->quit();
    // A QThread must not be destroyed while it runs, so after two seconds without an end the
    // object is left behind.
    if (thread_->wait(2000)) delete thread_;
    else std::fputs("tarnovit: уведомления: поток не закончился (сервер не отвечает), оставлен\n", stderr);
}

void DesktopNotifier::show(const Event& e, const QString& standing) {
    QString body;
    // A notice takes over the alarm's notification, so its body first repeats the alarm that still
    // stands. An alarm brings its own text as the summary and needs no such line.
    if (!standing.isEmpty() && e.level != Level::Alarm)
        body = QStringLiteral("Тревога не квитирована: ") + standing.toHtmlEscaped();
    for (const auto& [k, v] : e.values)
        body += (body.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(k) + QStringLiteral(": ") +
                QString::fromStdString(v).toHtmlEscaped();
    // While an alarm stands a notice is sent as critical too; otherwise replacing the alarm's
    // notification would let it expire.
    Q_EMIT show_requested(QString::fromStdString(e.text), body, e.level == Level::Alarm || !standing.isEmpty(),
                          !standing.isEmpty());
}

void DesktopNotifier::acknowledged() { Q_EMIT close_requested(); }

} // namespace tarnovit::notify
