#pragma once
// The controller's message: a box with its lines and one OK button, no icon. Asked for on the
// controller's thread, it opens on the window's thread, and nothing waits for it: the controller
// goes on at once, and the box is not modal, so the window behind it keeps taking the operator's
// clicks and keys ("Стоп системы", "Выход", Ctrl+Q) while it stands. One box per kind of
// message: one whose first line is that of an open box (every driver message begins "LPT driver
// error") takes its place in that box; any other opens a box of its own.

#include "core/Services.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace tarnovit::ui {

class MessageBoxSink : public MessageSink {
public:
    MessageBoxSink() = default;
    // Closes the boxes still open. Window's thread.
    ~MessageBoxSink() override;
    MessageBoxSink(const MessageBoxSink&) = delete;
    MessageBoxSink& operator=(const MessageBoxSink&) = delete;

    // The box stands beside `parent`, on top as it is.
    void attach(QWidget* parent) { parent_ = parent; }
    // Runs on the window's thread just before a box opens or changes its text, so that the window
    // behind it shows the state that led to it.
    void set_before_show(std::function<void()> f) { before_show_ = std::move(f); }
    // The box's detailed text ("Show Details..."), asked for on the thread that asks for the
    // box, as it asks; the message's own text stays as the controller gave it.
    void set_details(std::function<std::string()> f) { details_ = std::move(f); }
    // Unattended: messages go to the standard error stream and no box opens. Used while the
    // program ends on a signal.
    void set_unattended(bool on) { unattended_ = on; }
    // Confirms every open box, as the operator's OK would. Window's thread.
    void confirm_open();
    // From any thread: closes the open boxes whose text begins with `prefix` (a message that is
    // no longer true, such as a driver's failure once the output works again).
    void withdraw(const std::string& prefix);

    // From any thread; returns at once.
    void show(const std::string& text) override;

    bool is_open() const { return open_count_ > 0; }
    // Messages asked for (each opened a box or took the place of the open one's text).
    int shown() const { return shown_; }
    // The box opened last of those still open; nullptr when none. Window's thread.
    QMessageBox* open_box() const;

private:
    void put(const std::string& text, const std::string& details);

    QWidget* parent_ = nullptr;
    std::function<void()> before_show_;
    std::function<std::string()> details_;
    std::vector<QPointer<QMessageBox>> boxes_;  // window's thread only
    std::atomic<int> open_count_{0};
    std::atomic<bool> unattended_{false};
    std::atomic<int> shown_{0};
};

// Before the program's window exists, why it will not run: a box on the display with one OK
// button, waited for, so that an operator who started it from the applications menu (and sees
// no standard error) learns why. Nothing is shown on the offscreen or minimal platform, where no
// one could confirm it. Builds its own application object for the box.
void tell_before_start(int argc, char** argv, const std::string& text);

// The text as the box shows it: CR LF and lone CR become line breaks.
QString message_text(const std::string& text);

} // namespace tarnovit::ui
