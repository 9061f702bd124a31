#pragma once
// `--trace FILE`: the controller's events as JSON lines, the scenario runner's format: port
// writes, news texts, program launches. For the end-to-end tests and for looking back at a run.

#include "core/Clock.h"
#include "core/Controller.h"
#include "core/JsonText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <unistd.h>

namespace tarnovit::app {

class JsonTrace : public ControllerObserver {
public:
    JsonTrace(std::FILE* out, const Clock& clock, const Controller*& controller)
        : out_(out), clock_(clock), controller_(controller) {}

    void on_port_write(std::uint8_t byte, int via, const std::string& state) override {
        line(",\"port\":" + std::to_string(byte) + ",\"via\":" + std::to_string(via) +
             ",\"state\":" + json_string(state));
    }
    void on_launch(const std::string& path, bool ok) override {
        line(",\"launch\":" + json_string(path) + ",\"ok\":" + (ok ? "true" : "false"));
    }
    void on_decision(const Decision& d) override {
        line(",\"decision\":" + json_string(d.rule) + ",\"reason\":" + json_string(d.reason));
    }
    void on_event_end() override {
        if (!controller_) return;
        const std::string& news = controller_->state().News;
        if (news == news_) return;
        news_ = news;
        line(",\"news\":" + json_string(news));
    }

    // A failing write (a full disk, say) and the first write after it, each once: the text for
    // the operator.
    std::function<void(const std::string&)> on_change;
    // The failure alone, once until a record is written again (the alarms' event).
    std::function<void(const std::string&)> on_error;

private:
    // Each record in one write on the append-only descriptor: a record that does not fit is
    // lost whole, never cut or spliced into the next one.
    void line(const std::string& rest) {
        const std::string text = "{\"t\":" + std::to_string(clock_.now_ms()) + rest + "}\n";
        ssize_t n;
        do {
            n = ::write(::fileno(out_), text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(text.size())) {
            if (lost_ > 0 && on_change)
                on_change("трасса снова пишется, потеряно записей: " + std::to_string(lost_));
            lost_ = 0;
            return;
        }
        if (n > 0) {
            // A piece reached the file: it is taken back, so that the file holds whole records
            // only and the next one starts a line.
            const off_t end = ::lseek(::fileno(out_), 0, SEEK_END);
            if (end >= n) [[maybe_unused]] const int cut = ::ftruncate(::fileno(out_), end - n);
        }
        if (lost_++ == 0) {
            const std::string reason = n < 0 ? std::strerror(errno) : "записана не полностью";
            if (on_change) on_change("трасса: запись не удалась (" + reason + ")");
            if (on_error) on_error("ошибка записи: " + reason);
        }
    }

    std::FILE* out_;
    const Clock& clock_;
    const Controller*& controller_;
    std::string news_;
    long long lost_ = 0;  // records lost since the last that was written
};

} // namespace tarnovit::app
