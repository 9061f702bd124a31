#pragma once
// The controller: the state record, the timers and one method per kind of event. Every event
// runs to completion and catches everything; nothing here starts a thread or sleeps.
// The subsystems (acquisition/, regulation/, protection/, port/, settings/) are free functions
// over a Controller&; this class is their shared context and the events' entry points.

#include "core/ControllerState.h"
#include "core/Decision.h"
#include "core/Scheduler.h"
#include "core/Services.h"
#include "core/Timer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnovit {

class Controller {
public:
    explicit Controller(ControllerServices services);
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    ControllerState& state() { return s_; }
    const ControllerState& state() const { return s_; }
    Scheduler& timers() { return sched_; }
    const ControllerServices& services() const { return svc_; }
    ControllerServices& services() { return svc_; }
    char sep() const { return svc_.decimal_sep; }

    // ---- Events -----------------------------------------------------------------------------
    // Window creation: the Initialize event (first port write), then the Load event (settings load).
    void create();
    // Click of a button, menu item or check box by control name ("Start_sys_button", "da(3)",
    // "Ch_log"). A check box toggles first. Returns false for an unknown or disabled control.
    bool click(std::string_view control);
    // Whether `control` names a button, menu item or check box; nothing runs.
    bool knows_click(std::string_view control);
    // The operator moves a scale. Returns false for an unknown scale or a value out of its range.
    bool change_scale(std::string_view name, int value);
    // The operator types into a text field; stored as typed. False for an unknown text field.
    bool edit_text(std::string_view name, std::string text);
    static bool is_editable(std::string_view name);
    // Fires, in order, every timer due at the clock's present time.
    void run_due();
    std::optional<std::int64_t> next_due() const { return sched_.next_due(); }
    std::optional<std::int64_t> next_due_us() const { return sched_.next_due_us(); }
    // One timer event by number (Timer1 is the control tick).
    void fire_timer(int id);
    // An event of the host's own (the final stop, a stop asked for over the network): `body`
    // runs as every entry point runs, whatever it throws shown in the news, then the event ends.
    void external_event(const std::function<void()>& body);
    // The same, told to the observer as an input first (what "external", `name` the event's kind,
    // `detail` what it carries), so that a journal can replay it.
    void external_event(const std::string& name, const std::string& detail, const std::function<void()>& body);

    // ---- For the subsystems -----------------------------------------------------------------
    // Writes a scale and raises its change event when the value changes. Out of range throws.
    void set_scale(std::string_view name, int value);
    void set_news(std::string text) { s_.News = std::move(text); }
    // An appended text starts on a line of its own: "Клапан открыт" after a text that does not
    // end its line would otherwise read as one word with it ("...открытКлапан закрыт").
    void append_news(std::string_view text) {
        const bool line_open = !s_.News.empty() && s_.News.back() != '\n' && s_.News.back() != '\r';
        if (line_open && !text.empty() && text.front() != '\r' && text.front() != '\n') s_.News += "\r\n";
        s_.News += text;
    }
    // Numbers in the controller's locale.
    double to_double(std::string_view text, std::string_view what) const;
    int to_int32(std::string_view text, std::string_view what) const;
    std::string fmt(double v) const;
    // A duration in ms, rounded half to even, as an interval of timer `id`. One that no timer can
    // hold (not finite, below 0 or above 65535) throws TickError with the duration as it is.
    long long interval_ms(int id, double ms) const;

    // True while the settings load or re-read holds the settings file open for reading: a save
    // requested meanwhile writes nothing.
    bool settings_reading = false;
    // Kind of the last failure of the settings re-read, so that a failure that lasts is told once.
    std::string settings_reread_failure;
    // The reading checks' memory from tick to tick.
    acquisition::ReadingChecks reading_checks;

    // A text for the end of this tick's news, on a line of its own: the take-off step replaces
    // the news text, so a notice of an earlier phase would never be seen.
    void tell_at_tick_end(std::string_view text);

    // The last start values of the protective counters that were numbers: the apply of the
    // parameters keeps them in place of a text that is none.
    std::string last_peregrev_def = "60";
    std::string last_net_vodi_def = "60";
    // Pins whose last role was the stop line (index 0 = pin 1): while the system is stopped they
    // keep the level that holds the heater off when that role is moved or unbound.
    std::array<bool, 8> stop_line_last{};

    // The control tick (the event of Timer1), public for benchmarks and tests.
    void tick();

    // ---- Decisions ----------------------------------------------------------------------------
    // Why the controller acts: every actuator change and every stop is told to the observer as a
    // decision (rule and reason) before the port write it causes. The cause is the comparison or
    // command in force for the operations that follow; a Because sets it for one scope.
    void decide(std::string rule, std::string reason);
    // A decision that changes no output (a reading noted for the journal and the chart): told
    // like the others, but it does not stand for the next port write.
    void note(std::string rule, std::string reason);
    const std::string& cause() const { return cause_; }
    std::string set_cause(std::string cause) { return std::exchange(cause_, std::move(cause)); }
    // The reason with the cause in force before it ("насадка 78.6 > 78.4: клапан закрыт").
    std::string because(std::string_view what) const;
    const std::optional<Decision>& last_decision() const { return last_decision_; }
    // The port writer asks before each write whether a change of the byte went untold.
    bool untold_change(std::uint8_t byte) const { return !decided_ && (!last_written_ || *last_written_ != byte); }
    void port_written(std::uint8_t byte) {
        last_written_ = byte;
        decided_ = false;
    }
    // The coil cooling as the last operation left it; empty before the first.
    std::optional<bool> cooling_on;
    // The log line the last tick read, as read (the journal keeps its five columns).
    const std::string& last_line() const { return last_line_; }

private:
    template <typename F> void guarded(F&& body);
    void tell_input(std::string what, std::string name, std::string value = {});
    bool dispatch_click(std::string_view control, bool run);
    void on_scale_changed(std::string_view name);
    void heartbeat_off();
    void working_signal();
    void phase(int n);
    void event_end();

    ControllerState s_;
    ControllerServices svc_;
    Scheduler sched_;
    std::string cause_;
    std::optional<Decision> last_decision_;
    std::optional<std::uint8_t> last_written_;
    bool decided_ = false;
    std::string last_line_;
    std::string tick_end_news_;
};

// Sets the controller's cause for the operations of one scope.
class Because {
public:
    Because(Controller& c, std::string why) : c_(c), saved_(c.set_cause(std::move(why))) {}
    ~Because() { c_.set_cause(std::move(saved_)); }
    Because(const Because&) = delete;
    Because& operator=(const Because&) = delete;

private:
    Controller& c_;
    std::string saved_;
};

// Parses "name(3)" into ("name", 3); ("name", -1) when there is no index.
std::pair<std::string_view, int> split_index(std::string_view control);

} // namespace tarnovit
