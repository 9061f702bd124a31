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
        if (!effect_) load(cfg_.file.empty() ? AlarmSound::default_file() : QString::fromStdString(cfg_.file));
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
    void load(const QString& file) {
        delete effect_;
        effect_ = new QSoundEffect(this);
        effect_->setSource(file.startsWith(QLatin1String("qrc:")) ? QUrl(file) : QUrl::fromLocalFile(file));
        effect_->setVolume(static_cast<float>(cfg_.volume) / 100.0f);
        // A file of the operator's that does not play gives way to ours; ours that does not play
        // (no codec, no device) to the beep: an alarm is never silent because of its file.
        const bool ours = file == AlarmSound::default_file();
        QSoundEffect* fx = effect_;
        connect(fx, &QSoundEffect::statusChanged, this, [this, fx, ours, file] {
            if (fx != effect_) return;
            // A play asked for while the file was still loading starts once it is ready: the
            // effect may have dropped it (seen with our sound taking over from a broken file).
            if (fx->status() == QSoundEffect::Ready) {
                if (playing_ && !fx->isPlaying()) start(repeating_);
                return;
            }
            if (fx->status() != QSoundEffect::Error) return;
            std::fputs(("tarnovit: звук тревоги \"" + file.toStdString() + "\" не воспроизводится" +
                        (ours ? ", вместо него системный сигнал\n" : ", звучит звук программы\n")).c_str(), stderr);
            const bool repeat = repeating_, sounding = playing_;
            if (ours) {
                broken_ = true;
                if (sounding) QMetaObject::invokeMethod(owner_, [o = owner_, repeat] { o->no_output(repeat); }, Qt::QueuedConnection);
                return;
            }
            effect_->deleteLater();
            effect_ = nullptr;
            load(AlarmSound::default_file());
            if (sounding) start(repeat);
        });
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
    QSoundEffect* effect_ = nullptr;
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
