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

    // Told once when a line cannot be written, and again only after one was written.
    std::function<void(const std::string&)> on_error;

private:
    void line(const std::string& rest) {
        const bool ok = std::fprintf(out_, "{\"t\":%lld%s}\n", static_cast<long long>(clock_.now_ms()), rest.c_str()) >= 0 &&
                        std::fflush(out_) == 0;
        if (ok) failing_ = false;
        else if (!std::exchange(failing_, true) && on_error) on_error(std::string("ошибка записи: ") + std::strerror(errno));
        if (!ok) std::clearerr(out_);
    }

    std::FILE* out_;
    const Clock& clock_;
    const Controller*& controller_;
    std::string news_;
    bool failing_ = false;
};

} // namespace tarnovit::app
