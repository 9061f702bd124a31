#pragma once
// The window's alarm sound: a sound file of ours through Qt Multimedia, played on a thread of its
// own, so that a sound server that hangs holds neither the window nor the controller. An alarm
// repeats until silence(); a notice sounds once. Where the system has no audio output at all,
// QApplication::beep() on the window's thread stands in, repeated the same way.

#include "notify/Config.h"
#include "notify/Event.h"

#include <QObject>
#include <QThread>
#include <QTimer>

namespace tarnovit::notify {

class SoundWorker;

class AlarmSound : public QObject {
    Q_OBJECT
public:
    // The sound installed with the program, or the one built into it where that is missing.
    static QString default_file();

    explicit AlarmSound(SoundConfig cfg, QObject* parent = nullptr);
    ~AlarmSound() override;

    void sound(Level level);  // the window's thread
    void silence();
    bool repeating() const { return repeating_; }
    // How often the stand-in beep sounded (no audio output), for tests.
    int beeps() const { return beeps_; }

Q_SIGNALS:
    void play_requested(bool repeat);
    void stop_requested();

private:
    friend class SoundWorker;
    void no_output(bool repeat);  // from the worker: there is no audio output
    void beep();

    SoundConfig cfg_;
    QThread* thread_ = nullptr;      // left running at exit if a hanging sound server holds it
    SoundWorker* worker_ = nullptr;  // lives on thread_
    QTimer beep_timer_;
    bool repeating_ = false;
    int beeps_ = 0;
};

} // namespace tarnovit::notify
