#include "ui/MessageBoxSink.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace tarnovit::ui {

QString message_text(const std::string& text) {
    QString t = QString::fromStdString(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

namespace {

// Beside the window rather than over it, where the screen has room: the window's stop button and
// its pins stay in view while the box stands.
void place_beside(QMessageBox* box, QWidget* parent) {
    if (!parent || !parent->isVisible() || !parent->screen()) return;
    box->adjustSize();
    const QRect w = parent->frameGeometry();
    const QRect screen = parent->screen()->availableGeometry();
    const QSize size = box->sizeHint();
    if (w.right() + 12 + size.width() <= screen.right()) box->move(w.right() + 12, w.top());
    else if (w.bottom() + 40 + size.height() <= screen.bottom()) box->move(w.left(), w.bottom() + 40);
}

} // namespace

MessageBoxSink::~MessageBoxSink() {
    for (const QPointer<QMessageBox>& box : boxes_) delete box.data();
}

QMessageBox* MessageBoxSink::open_box() const {
    for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

void MessageBoxSink::confirm_open() {
    const auto boxes = boxes_;  // accept() closes and so changes the list
    for (const QPointer<QMessageBox>& box : boxes)
        if (box) box->accept();
}

void MessageBoxSink::withdraw(const std::string& prefix) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto close = [this, prefix = message_text(prefix)] {
        const auto boxes = boxes_;
        for (const QPointer<QMessageBox>& box : boxes)
            if (box && box->text().startsWith(prefix)) box->accept();
    };
    if (QThread::currentThread() == app->thread()) close();
    else QMetaObject::invokeMethod(app, close, Qt::QueuedConnection);
}

void MessageBoxSink::put(const std::string& text, const std::string& details) {
    if (unattended_) return;
    if (before_show_) before_show_();
    const QString shown = message_text(text);
    const QString head = shown.section(QLatin1Char('\n'), 0, 0);
    // A message of the same kind (the same first line) takes the place of the open one.
    QMessageBox* box = nullptr;
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(), [](const QPointer<QMessageBox>& b) { return !b; }),
                 boxes_.end());
    for (const QPointer<QMessageBox>& open : boxes_)
        if (open->text().section(QLatin1Char('\n'), 0, 0) == head) box = open;
    const int others = static_cast<int>(boxes_.size());
    if (!box) {
        // A window of its own, on top as the window is: as the window's child it would vanish
        // whenever the window's flags change (the settings load makes it stay on top).
        box = new QMessageBox();
        box->setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("Тарновит"));
        box->setIcon(QMessageBox::NoIcon);
        box->setTextFormat(Qt::PlainText);
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
        // Never modal: the operator's stop must stay within reach while a box stands.
        box->setWindowModality(Qt::NonModal);
        QObject::connect(box, &QDialog::finished, box, [this] { --open_count_; });
        boxes_.emplace_back(box);
        ++open_count_;
    }
    box->setText(shown);
    box->setDetailedText(message_text(details));
    if (!details.empty()) {
        // Reasons name paths and devices: room for a line of them rather than a word a line.
        if (auto* edit = box->findChild<QTextEdit*>())
            edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 64);
    }
    if (!box->isVisible()) {
        place_beside(box, parent_);
        if (others) box->move(box->pos() + QPoint(24, 24) * others);  // not right over another
    }
    box->show();
    box->raise();
}

void MessageBoxSink::show(const std::string& text) {
    ++shown_;
    QCoreApplication* app = QCoreApplication::instance();
    if (unattended_ || !app) {
        std::string line = text;
        for (char& ch : line)
            if (ch == '\r' || ch == '\n') ch = ' ';
        std::fputs(("tarnovit: " + line + "\n").c_str(), stderr);
        return;
    }
    const std::string details = details_ ? details_() : std::string();
    if (QThread::currentThread() == app->thread()) {
        put(text, details);
        return;
    }
    QMetaObject::invokeMethod(app, [this, text, details] { put(text, details); }, Qt::QueuedConnection);
}

void tell_before_start(int argc, char** argv, const std::string& text) {
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return;
    QApplication app(argc, argv);
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Тарновит"));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(message_text(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

} // namespace tarnovit::ui
