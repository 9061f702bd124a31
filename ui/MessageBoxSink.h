#pragma once
// The controller's modal message: a box with its lines and one OK button, no icon.

#include "core/Services.h"

#include <QPointer>

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace tarnovit::ui {

class MessageBoxSink : public MessageSink {
public:
    // The box stands over `parent` (a window that stays on top would otherwise hide it).
    void attach(QWidget* parent) { parent_ = parent; }
    // Runs before a box opens, so that the window behind it shows the state that led to it.
    void set_before_show(std::function<void()> f) { before_show_ = std::move(f); }
    // The box's detailed text ("Show Details..."), asked for as each box opens; the message's
    // own text stays as the controller gave it.
    void set_details(std::function<std::string()> f) { details_ = std::move(f); }
    // Unattended: messages go to the standard error stream and nothing waits for an operator.
    // Used while the program ends on a signal.
    void set_unattended(bool on) { unattended_ = on; }
    // Confirms the box that is open, if any, as the operator's OK would.
    void confirm_open();

    void show(const std::string& text) override;

    bool is_open() const { return !open_.isNull(); }
    int shown() const { return shown_; }

private:
    QWidget* parent_ = nullptr;
    std::function<void()> before_show_;
    std::function<std::string()> details_;
    bool unattended_ = false;
    QPointer<QMessageBox> open_;
    int shown_ = 0;
};

// The text as the box shows it: CR LF and lone CR become line breaks.
QString message_text(const std::string& text);

} // namespace tarnovit::ui
