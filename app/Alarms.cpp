#include "app/Alarms.h"

#include "notify/Sources.h"

#include <cstdio>

namespace tarnovit::app {
namespace {

void tell(const std::string& text) { std::fputs(("tarnovit: " + text + "\n").c_str(), stderr); }

notify::AlarmConfig read_config(const settings::TarnovitConf& conf) {
    std::vector<std::string> problems;
    notify::AlarmConfig cfg = notify::alarm_config(conf, problems);
    for (const std::string& p : problems) tell(p);
    return cfg;
}

} // namespace

Alarms::Alarms(const settings::TarnovitConf& conf, std::string conf_path)
    : cfg_(read_config(conf)), detector_(cfg_.detector), centre_(cfg_.sound, cfg_.push.desktop) {
    detector_.add_sink(&centre_);
    if (!cfg_.push.webhook.empty() || !cfg_.push.command.empty()) {
        // A channel that fails or works again is told on stderr and, once, in the window (a
        // notice: one sound and a desktop notification), so the operator knows the phone is deaf.
        push_ = std::make_unique<notify::Push>(cfg_.push, std::move(conf_path), [this](const std::string& text) {
            tell(text);
            notify::Event e;
            e.kind = "push_state";
            e.level = notify::Level::Notice;
            e.text = text;
            centre_.raise(e);
        });
        detector_.add_sink(push_.get());
    }
}

Alarms::~Alarms() = default;

// The journal's failure as the alarms' event; main() tells it on stderr and in the news.
void Alarms::watch_journal(journal::Writer& writer) { notify::watch_journal(writer, detector_, {}); }

std::function<void(const std::string&)> Alarms::trace_failures() { return notify::trace_failures(detector_); }

} // namespace tarnovit::app
