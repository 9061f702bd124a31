#include "ui/MessageBoxSink.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

#include <cstdio>

namespace tarnovit::ui {

QString message_text(const std::string& text) {
    QString t = QString::fromStdString(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

void MessageBoxSink::confirm_open() {
    if (open_) open_->accept();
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
    if (before_show_) before_show_();
    QMessageBox box(parent_);
    box.setWindowTitle(QStringLiteral("Тарновит"));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(message_text(text));
    if (details_)
        if (const std::string details = details_(); !details.empty()) {
            box.setDetailedText(message_text(details));
            // Reasons name paths and devices: room for a line of them rather than a word a line.
            if (auto* edit = box.findChild<QTextEdit*>())
                edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 64);
        }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    open_ = &box;
    box.exec();
    open_.clear();
}

} // namespace tarnovit::ui
