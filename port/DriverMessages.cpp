/*
 * Gathers the driver messages of one port write and decides at its end whether the operator gets a
 * box or the failure is only counted. show() queues the texts and on_port_write() takes them, so
 * the writer must call it after the texts of the same write. The decision compares a key made of
 * the drivers' reasons and of whether the second driver took the byte. Log lines go through
 * tell(), which also restarts the count and its minute.
 */
#include "port/DriverMessages.h"

#include "core/Clock.h"
#include "port/PortDriver.h"
#include "port/PortWriter.h"
#include "port/WatchedDriver.h"

namespace tarnovit::port {
namespace {

constexpr const char* kDriverMessage = "LPT driver error";

std::string reason_of(const PortDriver* d) {
    if (!d) return "драйвер не задан";
    std::string why = d->last_error();
    return why.empty() ? "причина не сообщена" : why;
}

std::string title_of(int slot, const PortDriver* d) { return slot_title(slot, d ? d->name() : "none"); }

bool has(const std::vector<std::string>& texts, const char* second_line) {
    const std::string text = std::string(kDriverMessage) + "\r\n" + second_line;
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

std::string untold_part(int untold) {
    return untold ? "; неудачных записей без сообщения: " + std::to_string(untold) : std::string();
}

} // namespace

DriverMessageGate::DriverMessageGate(MessageSink& out, const PortDriver* first, const PortDriver* second,
                                     const Clock& clock, Log log)
    : out_(out), first_(first), second_(second), clock_(clock), log_(std::move(log)) {}

void DriverMessageGate::tell(const std::string& rule, const std::string& line) {
    told_at_ = clock_.now_ms();
    untold_ = 0;
    if (log_) log_(rule, line);
}

void DriverMessageGate::show(const std::string& text) {
    // Matched as a prefix, because the second line of a driver message varies with the writer's
    // state.
    if (text.rfind(kDriverMessage, 0) == 0) pending_.push_back(text);
    else out_.show(text);
}

void DriverMessageGate::on_port_write(std::uint8_t byte, int via, const std::string&) {
    if (pending_.empty()) {
        // A write without a message went through the first driver.
        if (!key_.empty()) {
            const int untold = untold_;
            // An empty key stands for a working output, so the same failure counts as new when it
            // comes back.
            key_.clear();
            failure_.clear();
            second_reason_.clear();
            tell("output_restored", "выход снова работает: байт " + pins_text(byte) + " передан первым драйвером" +
                                        untold_part(untold));
        }
        return;
    }
    // The first driver failed. The second was called in this write only from state "1": it
    // worked when the byte went through it, failed when both messages came; otherwise what it
    // did last still holds.
    if (via == 2) second_reason_.clear();
    else if (has(pending_, "dlportio.dll") && has(pending_, "inpout32.dll")) second_reason_ = reason_of(second_);
    failure_ = title_of(1, first_) + ": " + reason_of(first_);
    if (!second_reason_.empty()) failure_ += "; " + title_of(2, second_) + ": " + second_reason_;
    // The suffix makes a change of route count even when the reasons stay the same. Say the first
    // driver keeps failing and the second works: the first failed write comes with via 2 and a key
    // ending in "|2". The next does not try the second driver, so via is 0, the key ends in "|0"
    // and another box follows. The third has the same key and is only counted.
    const std::string key = failure_ + (via == 2 ? "|2" : "|0");
    std::vector<std::string> texts;
    // Empties the queue on both paths below, so the next write starts with its own texts.
    texts.swap(pending_);
    if (key == key_) {
        ++untold_;
        const std::int64_t since = clock_.now_ms() - told_at_;
        // With one failed write a second, the line comes at the 60th and tells 60 writes in 60 s.
        if (since >= kCountEveryMs)
            tell("output_failing", "выход по-прежнему не работает (" + failure_ + "): неудачных записей за " +
                                       std::to_string(since / 1000) + " с: " + std::to_string(untold_));
        return;
    }
    key_ = key;
    const std::string where = via == 2 ? "байт " + pins_text(byte) + " передан вторым драйвером"
                                       : "байт " + pins_text(byte) + " не передан ни на один выход";
    std::string box;
    for (const std::string& t : texts) box += (box.empty() ? "" : "\r\n\r\n") + t;
    box += "\r\n\r\n" + failure_ + ".\r\nСейчас " + where +
           ".\r\nУправление продолжается, «Стоп системы» работает. Следующие неудачные записи идут в журнал; "
           "новое сообщение будет, когда изменится причина.";
    ++shown_;
    const int untold = untold_;
    tell("output_failed", "выход не работает: " + failure_ + "; " + where + untold_part(untold));
    // Called last, when the key, the counters and the log line already tell the new failure.
    out_.show(box);
}

} // namespace tarnovit::port
