/*
 * Brings events onto the window's thread and turns each into a desktop notification, a sound and,
 * for an alarm, a standing text. That text is the state the rest follows: empty means no alarm
 * stands, and the banner is shown or hidden by it. raise() queues take(); the menu action with its
 * key and the banner's button both end in acknowledge(), which undoes what take() set up. Before
 * install() has built the banner an alarm can stand, but has nowhere to be shown.
 */
#include "notify/AlarmCentre.h"

#include <QAction>
#include <QLayout>
#include <algorithm>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace tarnovit::notify {

AlarmCentre::AlarmCentre(SoundConfig sound, bool desktop, QObject* parent)
    : QObject(parent), sound_(std::move(sound)) {
    if (desktop) desktop_ = std::make_unique<DesktopNotifier>();
}

AlarmCentre::~AlarmCentre() = default;

// The event is copied into the queued call, because the caller's reference may be gone when take()
// runs.
void AlarmCentre::raise(const Event& e) {
    QMetaObject::invokeMethod(this, [this, e] { take(e); }, Qt::QueuedConnection);
}

void AlarmCentre::take(const Event& e) {
    // Must come before standing_ changes: the notifier is given the alarm that stood until now. A
    // first alarm passes an empty text and asks for a new notification; a second one asks to
    // replace it.
    if (desktop_) desktop_->show(e, standing_);
    sound_.sound(e.level);
    if (e.level == Level::Alarm) {
        standing_ = QString::fromStdString(e.text);
        show_standing();
    }
    Q_EMIT changed();
}

void AlarmCentre::acknowledge() {
    if (standing_.isEmpty()) return;
    standing_.clear();
    sound_.silence();
    if (desktop_) desktop_->acknowledged();
    show_standing();
    Q_EMIT changed();
}

void AlarmCentre::show_standing() {
    // label_ is a plain pointer, but a child of the banner, so this check covers it too.
    if (!banner_ || !window_) return;
    label_->setText(QStringLiteral("ТРЕВОГА: ") + standing_);
    if (standing_.isEmpty()) {
        banner_->hide();
        return;
    }
    place_banner();
    banner_->show();
    banner_->raise();
}

void AlarmCentre::place_banner() {
    if (!window_ || !banner_) return;
    const QRect frame = window_->frameGeometry();
    banner_->setFixedWidth(frame.width());
    // The text wraps: the height follows from the width.
    banner_->layout()->activate();
    banner_->setFixedHeight(std::max(banner_->layout()->heightForWidth(frame.width()), banner_->layout()->minimumSize().height()));
    // bottomLeft() is still inside the frame: a frame at y = 100 and 500 high ends at row 599, so
    // the banner starts at 600.
    QPoint at = frame.bottomLeft() + QPoint(0, 1);
    // With the usable area ending at row 1079, a banner 40 high at y = 1060 would reach 1100, so
    // it goes above the frame instead.
    if (const QScreen* screen = window_->screen();
        screen && at.y() + banner_->height() > screen->availableGeometry().bottom())
        at = frame.topLeft() - QPoint(0, banner_->height());
    banner_->move(at);
}

bool AlarmCentre::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched == window_ && banner_ &&
        banner_->isVisible())
        place_banner();
    // The event is only observed here; the base class's answer lets it go on to the window.
    return QObject::eventFilter(watched, event);
}

void AlarmCentre::install(QMainWindow* window) {
    window_ = window;
    QMenu* menu = window->menuBar()->addMenu(QStringLiteral("Тревога"));
    menu->setObjectName(QStringLiteral("alarm"));
    QAction* ack = menu->addAction(QStringLiteral("Квитировать тревогу"));
    ack->setObjectName(QStringLiteral("alarm_ack"));
    ack->setShortcut(ack_key());
    // The key works in the banner as well as in the main window.
    ack->setShortcutContext(Qt::ApplicationShortcut);
    connect(ack, &QAction::triggered, this, &AlarmCentre::acknowledge);

    banner_ = new QWidget(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    banner_->setObjectName(QStringLiteral("alarm_banner"));
    // Keeps the keyboard focus where the operator is working when the banner appears.
    banner_->setAttribute(Qt::WA_ShowWithoutActivating);
    banner_->setAutoFillBackground(true);
    banner_->setStyleSheet(QStringLiteral("QWidget#alarm_banner { background: #c00000; }"
                                          "QLabel { color: white; font-weight: bold; }"));
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(6);
    label_ = new QLabel(banner_);
    label_->setObjectName(QStringLiteral("alarm_label"));
    label_->setWordWrap(true);
    button_ = new QPushButton(QStringLiteral("Квитировать"), banner_);
    button_->setObjectName(QStringLiteral("alarm_ack_button"));
    button_->setToolTip(QStringLiteral("Квитировать тревогу (F8): звук смолкает"));
    connect(button_, &QPushButton::clicked, this, &AlarmCentre::acknowledge);
    row->addWidget(label_, 1);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    window->installEventFilter(this);
    // Shows an alarm that was taken before the banner existed.
    show_standing();
}

} // namespace tarnovit::notify
