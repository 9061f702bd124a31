/*
 * Turns failed writes into notice events: a callback receives the reason as text, failed() builds
 * the event around it, and the detector raises it.
 */
#include "notify/Sources.h"

#include "journal/Writer.h"

namespace tarnovit::notify {
namespace {

Event failed(const char* kind, const char* what, const std::string& why) {
    Event e;
    e.kind = kind;
    e.level = Level::Notice;
    e.text = std::string(what) + " не пишется: " + why;
    e.values.emplace_back("ошибка", why);
    return e;
}

} // namespace

void watch_journal(journal::Writer& writer, EventDetector& detector, std::function<void(const std::string&)> also) {
    // Replaces the handler set before. The detector is held by reference, so it must outlive the
    // writer's use of this callback.
    writer.on_error = [&detector, also = std::move(also)](const std::string& why) {
        if (also) also(why);
        detector.raise(failed("journal_failed", "Журнал", why));
    };
}

std::function<void(const std::string&)> trace_failures(EventDetector& detector) {
    return [&detector](const std::string& why) { detector.raise(failed("trace_failed", "Трасса", why)); };
}

} // namespace tarnovit::notify
