#pragma once
// Where the events meet the window: the sound, the desktop notification, and the operator's
// acknowledgement. An alarm stands from its event until the operator acknowledges it (the menu
// "Тревога", the button of the alarm's banner, or F8); meanwhile its sound repeats. A notice
// sounds once and stands nowhere. The banner is a small window of its own, red, kept on top and
// just below the main window (above it where the screen ends), so no control of the main window
// moves or hides while an alarm stands.

#include "notify/AlarmSound.h"
#include "notify/Config.h"
#include "notify/DesktopNotifier.h"
#include "notify/Event.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QMainWindow>

#include <memory>

class QLabel;
class QPushButton;
#include <QWidget>

namespace tarnovit::notify {

class AlarmCentre : public QObject, public EventSink {
    Q_OBJECT
public:
    static QKeySequence ack_key() { return QKeySequence(Qt::Key_F8); }

    AlarmCentre(SoundConfig sound, bool desktop, QObject* parent = nullptr);
    ~AlarmCentre() override;

    // From any thread: the event is taken on the window's thread.
    void raise(const Event& e) override;
    void acknowledge();
    bool standing() const { return !standing_.isEmpty(); }
    const QString& standing_text() const { return standing_; }
    AlarmSound& sound() { return sound_; }

    // The menu "Тревога" after the window's menus, with "Квитировать тревогу" (F8), and the
    // banner with the alarm's text and its button "Квитировать".
    void install(QMainWindow* window);
    QWidget* banner() const { return banner_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void changed();

private:
    void take(const Event& e);
    void show_standing();
    void place_banner();

    AlarmSound sound_;
    std::unique_ptr<DesktopNotifier> desktop_;
    QString standing_;
    // The window owns the banner; either may be gone first at the end.
    QPointer<QMainWindow> window_;
    QPointer<QWidget> banner_;
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace tarnovit::notify
