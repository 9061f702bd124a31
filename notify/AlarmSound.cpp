#include "notify/AlarmSound.h"

#include <QApplication>
#include <QAudioDevice>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <cstdio>
#include <string>

namespace tarnovit::notify {

class SoundWorker : public QObject {
public:
    SoundWorker(SoundConfig cfg, AlarmSound* owner) : cfg_(std::move(cfg)), owner_(owner) {}

    void play(bool repeat) {
        if (QMediaDevices::audioOutputs().isEmpty()) {
            QMetaObject::invokeMethod(owner_, [o = owner_, repeat] { o->no_output(repeat); }, Qt::QueuedConnection);
            return;
        }
        if (!effect_) prepare();
        // A notice while an alarm repeats leaves the alarm repeating.
        if (repeat || !repeating_) {
            repeating_ = repeat;
            if (broken_) {
                QMetaObject::invokeMethod(owner_, [o = owner_, repeat] { o->no_output(repeat); }, Qt::QueuedConnection);
                return;
            }
            start(repeat);
        }
    }
    void stop() {
        repeating_ = false;
        playing_ = false;
        if (effect_) effect_->stop();
    }

private:
    // The operator's file, and ours loaded beside it from the start: a file that does not play
    // gives way to a sound that is already loaded (loading ours only once the operator's had
    // failed, from inside that failure's notice, left the alarm silent now and then on a busy
    // machine); ours that does not play (no codec, no device) gives way to the beep. An alarm is
    // never silent because of its file.
    void prepare() {
        const QString ours = AlarmSound::default_file();
        const QString file = cfg_.file.empty() ? ours : QString::fromStdString(cfg_.file);
        effect_ = make(file);
        effect_file_ = file;
        effect_ours_ = file == ours;
        if (!effect_ours_) spare_ = make(ours);
    }
    QSoundEffect* make(const QString& file) {
        auto* fx = new QSoundEffect(this);
        connect(fx, &QSoundEffect::statusChanged, this, [this, fx] { changed(fx); });
        fx->setSource(file.startsWith(QLatin1String("qrc:")) ? QUrl(file) : QUrl::fromLocalFile(file));
        fx->setVolume(static_cast<float>(cfg_.volume) / 100.0f);
        return fx;
    }
    void changed(QSoundEffect* fx) {
        if (fx != effect_) return;  // the spare is judged when it takes over
        // A play asked for while the file was still loading starts once it is ready.
        if (fx->status() == QSoundEffect::Ready) {
            if (playing_ && !fx->isPlaying()) start(repeating_);
            return;
        }
        if (fx->status() == QSoundEffect::Error) failed();
    }
    // The sound in use does not play.
    void failed() {
        std::fputs(("tarnovit: звук тревоги \"" + effect_file_.toStdString() + "\" не воспроизводится" +
                    (effect_ours_ ? ", вместо него системный сигнал\n" : ", звучит звук программы\n")).c_str(), stderr);
        const bool repeat = repeating_, sounding = playing_;
        if (!effect_ours_ && spare_) {
            effect_->deleteLater();
            effect_ = spare_;
            spare_ = nullptr;
            effect_file_ = AlarmSound::default_file();
            effect_ours_ = true;
            if (effect_->status() == QSoundEffect::Error) return failed();
            if (sounding) start(repeat);
            return;
        }
        broken_ = true;
        if (sounding) QMetaObject::invokeMethod(owner_, [o = owner_, repeat] { o->no_output(repeat); }, Qt::QueuedConnection);
    }
    void start(bool repeat) {
        playing_ = true;
        effect_->setLoopCount(repeat ? QSoundEffect::Infinite : 1);
        effect_->play();
    }

    SoundConfig cfg_;
    AlarmSound* owner_;
    bool broken_ = false;   // our own sound does not play either
    bool playing_ = false;  // asked to sound and not stopped since
    QSoundEffect* effect_ = nullptr;  // the sound in use
    QSoundEffect* spare_ = nullptr;   // ours, while the operator's file is in use
    QString effect_file_;
    bool effect_ours_ = false;
    bool repeating_ = false;
};

QString AlarmSound::default_file() {
    const QString installed = QStringLiteral(TARNOVIT_SOUND_FILE);
    if (QFileInfo::exists(installed)) return installed;
    // Beside the program in the build tree, or inside the program itself.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tarnovit/alarm.wav");
    if (QFileInfo::exists(beside)) return beside;
    return QStringLiteral("qrc:/tarnovit/alarm.wav");
}

AlarmSound::AlarmSound(SoundConfig cfg, QObject* parent) : QObject(parent), cfg_(std::move(cfg)) {
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("tarnovit-sound"));  // the thread's name: 15 characters at most
    worker_ = new SoundWorker(cfg_, this);
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    // Queued: the worker's thread asks the sound server, never the window's.
    connect(this, &AlarmSound::play_requested, worker_, [w = worker_](bool repeat) { w->play(repeat); }, Qt::QueuedConnection);
    connect(this, &AlarmSound::stop_requested, worker_, [w = worker_] { w->stop(); }, Qt::QueuedConnection);
    thread_->start();
    beep_timer_.setInterval(2000);
    connect(&beep_timer_, &QTimer::timeout, this, &AlarmSound::beep);
}

AlarmSound::~AlarmSound() {
    disconnect(this, nullptr, worker_, nullptr);
    thread_->quit();
    // A sound server that hangs may hold the worker: the program ends without waiting for it.
    if (thread_->wait(2000)) delete thread_;
    else std::fputs("tarnovit: звук тревоги: поток не закончился (сервер не отвечает), оставлен\n", stderr);
}

void AlarmSound::sound(Level level) {
    if (!cfg_.enabled) return;
    const bool repeat = level == Level::Alarm;
    if (repeat) repeating_ = true;
    Q_EMIT play_requested(repeat);
}

void AlarmSound::no_output(bool repeat) {
    if (repeat && !repeating_) return;  // silenced meanwhile
    beep();
    if (repeating_ && !beep_timer_.isActive()) beep_timer_.start();
}

void AlarmSound::silence() {
    repeating_ = false;
    beep_timer_.stop();
    Q_EMIT stop_requested();
}

void AlarmSound::beep() {
    ++beeps_;
    QApplication::beep();
    if (!repeating_) beep_timer_.stop();
}

} // namespace tarnovit::notify
