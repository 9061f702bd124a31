#include "ui/MessageBoxSink.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>

#include <cstdio>

namespace tarnovit::ui {

QString message_text(const std::string& text) {
    QString t = QString::fromStdString(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

void MessageBoxSink::set_unattended(bool on) {
    std::lock_guard lock(mu_);
    unattended_ = on;
    answered_.notify_all();
}

void MessageBoxSink::confirm_open() {
    if (open_) open_->accept();
}

void MessageBoxSink::finished() {
    open_flag_ = false;
    std::lock_guard lock(mu_);
    waiting_ = false;
    answered_.notify_all();
}

void MessageBoxSink::open_box(const std::string& text, const std::string& details, bool nested) {
    if (unattended_) {
        finished();
        return;
    }
    if (before_show_) before_show_();
    auto* box = new QMessageBox(parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Тарновит"));
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::PlainText);
    box->setText(message_text(text));
    if (!details.empty()) {
        box->setDetailedText(message_text(details));
        // Reasons name paths and devices: room for a line of them rather than a word a line.
        if (auto* edit = box->findChild<QTextEdit*>())
            edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 64);
    }
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    open_ = box;
    open_flag_ = true;
    QObject::connect(box, &QDialog::finished, box, [this] { finished(); });
    if (nested) box->exec();
    else box->show();
}

void MessageBoxSink::show(const std::string& text) {
    ++shown_;
    if (unattended_) {
        std::string line = text;
        for (char& ch : line)
            if (ch == '\r' || ch == '\n') ch = ' ';
        std::fputs(("tarnovit: " + line + "\n").c_str(), stderr);
        return;
    }
    const std::string details = details_ ? details_() : std::string();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        open_box(text, details, true);
        return;
    }
    if (before_ask_) before_ask_();
    std::unique_lock lock(mu_);
    waiting_ = true;
    QMetaObject::invokeMethod(app, [this, text, details] { open_box(text, details, false); }, Qt::QueuedConnection);
    answered_.wait(lock, [this] { return !waiting_ || unattended_; });
    waiting_ = false;
}

} // namespace tarnovit::ui
