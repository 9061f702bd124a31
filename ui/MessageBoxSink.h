#pragma once
// The controller's modal message: a box with its lines and one OK button, no icon. The
// controller asks for it on its own thread and waits there until the operator has confirmed it;
// the box itself opens on the window's thread, which stays free to draw and to queue the
// operator's clicks meanwhile.

#include "core/Services.h"

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class QMessageBox;
class QWidget;

namespace tarnovit::ui {

class MessageBoxSink : public MessageSink {
public:
    // The box stands over `parent` (a window that stays on top would otherwise hide it).
    void attach(QWidget* parent) { parent_ = parent; }
    // Runs on the controller's thread as a box is asked for, before the window's thread is told:
    // the place to publish the state that led to it.
    void set_before_ask(std::function<void()> f) { before_ask_ = std::move(f); }
    // Runs on the window's thread just before a box opens, so that the window behind it shows
    // the state that led to it.
    void set_before_show(std::function<void()> f) { before_show_ = std::move(f); }
    // The box's detailed text ("Show Details..."), asked for on the thread that asks for the
    // box, as it asks; the message's own text stays as the controller gave it.
    void set_details(std::function<std::string()> f) { details_ = std::move(f); }
    // Unattended: messages go to the standard error stream and nothing waits for an operator.
    // Used while the program ends on a signal. A controller waiting for a box goes on at once.
    void set_unattended(bool on);
    // Confirms the box that is open, if any, as the operator's OK would. Window's thread.
    void confirm_open();

    // On the controller's thread: returns once the box was confirmed. On the window's thread
    // itself (no controller thread): opens the box and runs its own loop until confirmed.
    void show(const std::string& text) override;

    bool is_open() const { return open_flag_; }
    int shown() const { return shown_; }

private:
    void open_box(const std::string& text, const std::string& details, bool nested);
    void finished();

    QWidget* parent_ = nullptr;
    std::function<void()> before_ask_;
    std::function<void()> before_show_;
    std::function<std::string()> details_;
    QPointer<QMessageBox> open_;  // window's thread only
    std::atomic<bool> open_flag_{false};
    std::atomic<bool> unattended_{false};
    std::atomic<int> shown_{0};
    std::mutex mu_;
    std::condition_variable answered_;
    bool waiting_ = false;  // a controller waits for the box asked for last
};

// The text as the box shows it: CR LF and lone CR become line breaks.
QString message_text(const std::string& text);

} // namespace tarnovit::ui
