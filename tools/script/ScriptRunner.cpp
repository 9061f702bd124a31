/*
 * Runs a text scenario against a Controller on a simulated clock and writes what happens as JSON
 * lines. The text becomes a list of commands, the whole list is checked against a throwaway
 * controller, and then each command runs in turn, so a mistake in the last line is found before
 * the first has any effect. One table, kCommands, gives each command its argument counts, check,
 * action and help; the parser, the checker, the runner and the docs all read it. The state
 * commands share lives in Run: the clock, the driver and launcher doubles, the feed and the Trace
 * that `expect` compares with. The result is 0, 1 for an expectation that failed, or 2 for a
 * scenario that cannot run.
 */
#include "tools/script/ScriptRunner.h"

#include "acquisition/Plausibility.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/Decision.h"
#include "core/Doubles.h"
#include "core/JsonText.h"
#include "core/SimulatedTime.h"
#include "host/StateView.h"
#include "notify/Config.h"
#include "notify/EventDetector.h"
#include "port/PortWriter.h"
#include "settings/CodePage.h"
#include "settings/TarnovitConf.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnovit::script {
namespace fs = std::filesystem;

// The qualified name reaches the function of the enclosing namespace; an unqualified call would
// find this one again and recurse without end.
std::string json_string(const std::string& text) { return tarnovit::json_string(text); }

// ---- Parsing ----------------------------------------------------------------------------------

namespace {

// Splits one line into tokens. Escapes work inside quotes only, and a closing quote ends the token
// at once, so "a"b gives two tokens, while a quote inside a bare word is an ordinary character. A
// quoted empty text is kept as a token, which is how an empty argument is passed.
bool tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        char ch = line[i];
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++i;
            continue;
        }
        // A # starts a comment only where a token would start: `log#1` stays one word, and inside
        // quotes it is text.
        if (ch == '#') break;
        std::string tok;
        if (ch == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash that is the last character of the line has nothing to escape: it is
                // taken as text, and the quote is then reported as unterminated.
                if (c == '\\' && i < line.size()) {
                    char e = line[i++];
                    switch (e) {
                    case 'r': tok += '\r'; break;
                    case 'n': tok += '\n'; break;
                    case 't': tok += '\t'; break;
                    case '\\': tok += '\\'; break;
                    case '"': tok += '"'; break;
                    default: error = std::string("unknown escape \\") + e; return false;
                    }
                } else {
                    tok += c;
                }
            }
            if (!closed) {
                error = "unterminated quoted text";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') tok += line[i++];
        }
        tokens.push_back(std::move(tok));
    }
    return true;
}

// ---- What the commands use --------------------------------------------------------------------

bool parse_int(const std::string& s, long long& v) {
    // The whole text must be the number: "12x", "+5", " 5" and a value too large for long long are
    // refused, "-5" is taken. On failure v is not to be relied on, since "12x" still leaves 12 in
    // it.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// Names that `expect` reads besides the fields of the state record.
bool is_pseudo_field(const std::string& name, bool with_ports) {
    // decision.RULE: how many decisions of that rule the run has told so far; event.KIND the
    // same of the alarm events, event.KIND.level / .text / .values the last one's.
    // unwired: the standing lines of what is not wired, joined by "; " ("" when all is wired).
    return name == "port" || name == "message" || name == "launched" || name == "unwired" ||
           (with_ports && name == "ports") || (name.rfind("decision.", 0) == 0 && name.size() > 9) ||
           (name.rfind("event.", 0) == 0 && name.size() > 6);
}

// A name of a file the run creates or removes: inside the working directory.
bool is_inside_name(const std::string& name) {
    // An absolute name would replace the working directory instead of being joined to it. The loop
    // below compares whole path components, so "a/../b" is refused and "a..b" is accepted.
    if (name.empty() || name.front() == '/') return false;
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return true;
}

// Width of one column in a feed line. The check of `feed` refuses longer texts, and Feed::write
// depends on that: its padding is this width minus the text's size, which would wrap round as an
// unsigned number.
constexpr std::size_t kColumnWidth = 9;

// A tarnovit.conf value as the program would read it: the settings it gives, or why not.
std::string apply_conf(settings::TarnovitConf& conf, const std::string& key, const std::string& value,
                       acquisition::PlausibilityConfig& readings, notify::DetectorOptions* alarms = nullptr) {
    // The key needs a dot with something on each side of it. An empty key already fails the first
    // test, so front() and back() are not called on an empty string.
    if (key.find('.') == std::string::npos || key.front() == '.' || key.back() == '.')
        return "conf takes SECTION.KEY VALUE";
    // The value is added to those set before, and the configuration as a whole is read again, so
    // each value is judged together with the earlier ones. It stays in conf even when it is
    // refused; both callers give up the scenario then.
    conf.set(key, value);
    std::vector<std::string> errors;
    // All three sections are read before the errors are looked at, so a bad value is found
    // whichever section it belongs to. The first error is the one returned.
    readings = acquisition::readings_config(conf, errors);
    const notify::AlarmConfig alarm = notify::alarm_config(conf, errors);
    if (alarms) *alarms = alarm.detector;
    regulation::pressure_config(conf, errors);
    return errors.empty() ? std::string() : errors.front();
}



// The run's message boxes (kept for `expect message`) and everything it hears, as trace lines.
struct Trace : doubles::RecordingSink, ControllerObserver, notify::EventSink {
    std::ostream& out;
    const SimClock& clock;
    // Empty until a byte reaches the port; `expect port` then compares with "none".
    std::optional<int> last_byte;
    std::string bytes_since;  // bytes that reached the port since the last `expect ports`
    std::map<std::string, int> decisions;  // how many of each rule
    std::map<std::string, int> events;     // how many of each alarm event
    // A copy of the latest event of each kind, so its level, text and values can be asked for long
    // after it was raised.
    std::map<std::string, notify::Event> last_event;
    // Off until `trace phases on`, which keeps the phases of each tick out of the trace by
    // default.
    bool phases = false;

    Trace(std::ostream& o, const SimClock& c) : out(o), clock(c) {}
    // Opens a trace line, for example {"t":1500 with no closing brace. The caller goes on with a
    // comma and its own fields and closes the object.
    std::string t() const { return "{\"t\":" + std::to_string(clock.now_ms()); }

    void show(const std::string& text) override {
        // The base class keeps the text for `expect message`; without this call the message would
        // be in the trace but not in the list.
        RecordingSink::show(text);
        out << t() << ",\"message\":" << json_string(text) << "}\n";
    }
    void on_phase(int p) override {
        if (phases) out << t() << ",\"phase\":" << p << "}\n";
    }
    void on_timer(int id) override { out << t() << ",\"timer\":" << id << "}\n"; }
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override {
        // With via 0 the byte did not reach the port: the attempt is traced, but `expect port` and
        // `expect ports` do not count it. Bytes 3 and then 5 that did reach it are kept as "3 5".
        if (via != 0) {
            last_byte = byte;
            bytes_since += (bytes_since.empty() ? "" : " ") + std::to_string(byte);
        }
        out << t() << ",\"port\":" << int(byte) << ",\"via\":" << via << ",\"state\":" << json_string(state) << "}\n";
    }
    void on_decision(const Decision& d) override {
        ++decisions[d.rule];
        out << t() << ",\"decision\":" << json_string(d.rule) << ",\"reason\":" << json_string(d.reason) << "}\n";
    }
    void raise(const notify::Event& e) override {
        ++events[e.kind];
        last_event[e.kind] = e;
        out << t() << ",\"event\":" << json_string(e.kind) << ",\"level\":\"" << notify::level_name(e.level)
            << "\",\"text\":" << json_string(e.text) << ",\"values\":" << notify::values_json(e) << "}\n";
    }
    // The count of event.KIND, or event.KIND.level / .text / .values of its last one.
    std::string event_field(const std::string& name) {
        // The ending decides what is asked: "stop.level" looks up the last event of kind "stop",
        // while plain "stop" gives its count. A name that is nothing but an ending is taken as a
        // kind, because something must stand before the suffix.
        for (const char* part : {".level", ".text", ".values"}) {
            const std::string suffix = part;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                auto it = last_event.find(name.substr(0, name.size() - suffix.size()));
                // An event that has not been raised yet has no level or text; a scenario can test
                // for that with "none".
                if (it == last_event.end()) return "none";
                const notify::Event& e = it->second;
                return suffix == ".level" ? notify::level_name(e.level) : suffix == ".text" ? e.text : notify::values_line(e);
            }
        }
        // Indexing the map adds a missing kind with the count 0, so an event that never came
        // compares equal to "0". This is also why the method is not const.
        return std::to_string(events[name]);
    }
    void on_launch(const std::string& path, bool ok) override {
        out << t() << ",\"launch\":" << json_string(path) << ",\"ok\":" << (ok ? "true" : "false") << "}\n";
    }
};

// A temporary directory that is the process's current directory for as long as the object lives,
// so the relative names in a scenario land in it. The current directory belongs to the whole
// process: code running beside a scenario sees the change too.
class WorkDir {
public:
    explicit WorkDir(bool keep) : keep_(keep) {
        old_ = fs::current_path();
        std::string templ = (fs::temp_directory_path() / "tarnovit-script-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so templ holds the real
        // path afterwards.
        if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary directory");
        dir_ = templ;
        fs::current_path(dir_);
    }
    ~WorkDir() {
        // The error_code forms are used because a destructor must not throw, least of all while
        // another exception is being handled.
        std::error_code ec;
        // The old directory is entered again before the temporary one is removed, so the process
        // is not left standing in a deleted directory.
        fs::current_path(old_, ec);
        if (!keep_) fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return dir_; }

private:
    fs::path old_, dir_;
    bool keep_;
};

// The `feed` logger: like the real one it keeps its log open, so a log removed or replaced under
// it is not created again; it appends a line stamped with the simulated time every period.
class Feed {
public:
    ~Feed() { stop(); }
    bool on() const { return fd_ >= 0; }
    // The simulated millisecond at which the next line is due. It has a meaning only while the
    // feed is on and after a first write, because start() does not set it.
    std::int64_t next() const { return next_; }

    // Opens `path` for appending; the reason when it cannot.
    std::optional<std::string> start(const std::string& path, long long period, std::vector<std::string> columns) {
        // Starting again replaces the logger that was running. If the open below fails, the feed
        // is left off.
        stop();
        // Non-blocking, so that a FIFO without a reader is an error rather than a hang.
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd_ < 0) return std::string("cannot open ") + path + ": " + std::strerror(errno);
        period_ = period;
        columns_ = std::move(columns);
        // Columns not given become empty texts, so every line has five columns of the same width
        // whatever the scenario passed.
        columns_.resize(5);
        return std::nullopt;
    }
    void stop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Appends the line for `now` and schedules the next; the reason when the write fails.
    std::optional<std::string> write(std::int64_t now) {
        // The next line is due one period after this one's own time: a line at 5000 with a period
        // of 1000 puts it at 6000. time_passes() sets the clock to exactly the due time first, so
        // the lines do not drift.
        next_ = now + period_;
        // The stamp is a time of day and starts again at midnight: 90061000 ms is second 90061,
        // which leaves 3661 of the day and gives 01:01:01.
        const long long s = (now / 1000) % 86400;
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
        std::string line = stamp;
        // Each text is aligned to the right after one separating blank, so "78.6" gets one blank
        // and five more. A line is 8 characters of time, five times 10 of columns and CR LF: 60
        // bytes.
        for (const std::string& col : columns_) line += ' ' + std::string(kColumnWidth - col.size(), ' ') + col;
        line += "\r\n";
        // The line goes out in a single write, and fewer bytes than asked for count as a failure,
        // so a line cut short does not pass for a good one.
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return std::string("feed cannot append: ") + std::strerror(errno);
        return std::nullopt;
    }

private:
    int fd_ = -1;
    long long period_ = 0;
    std::int64_t next_ = 0;
    std::vector<std::string> columns_;
};

// Binary mode keeps the CR LF the line functions look for. ok tells whether the file could be
// opened, so an empty file gives ok and an empty text, distinct from a missing one.
std::string read_file(const fs::path& p, bool& ok) {
    std::ifstream f(p, std::ios::binary);
    ok = static_cast<bool>(f);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Append mode creates the file when it does not exist, so the first `log` of a scenario needs no
// `file` before it.
bool append_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << bytes;
    return static_cast<bool>(f);
}

// Line `line_no` of a file whose lines end with CR LF, or nullopt.
std::optional<std::string> line_of(const std::string& bytes, long long line_no) {
    // Lines count from 1 and only CR LF ends one; a lone LF is part of the text.
    std::size_t start = 0;
    for (long long n = 1; start <= bytes.size(); ++n) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            if (start < bytes.size() && n == line_no) return bytes.substr(start);
            return std::nullopt;
        }
        if (n == line_no) return bytes.substr(start, end - start);
        start = end + 2;
    }
    return std::nullopt;
}

// The text with line `line_no` (lines end with CR LF) replaced, or nullopt when it has none.
std::optional<std::string> replace_line(const std::string& bytes, long long line_no, const std::string& with) {
    // Walks to the start of the line by the same counting as line_of(), so `edit-line` and
    // `expect-file` mean the same line by the same number. line_no must be at least 1, which the
    // check line_number() ensures.
    std::size_t start = 0;
    for (long long n = 1; n < line_no; ++n) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) return std::nullopt;
        start = end + 2;
    }
    if (start >= bytes.size()) return std::nullopt;
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    return bytes.substr(0, start) + with + bytes.substr(end);
}


// ---- The commands -----------------------------------------------------------------------------

// What the check of a whole scenario carries from one command to the next: a controller to ask
// for names, and the tarnovit.conf values so far.
struct Checker {
    Controller& probe;
    // Set by the check of `create` and read by that of `decimal`; this works because the checks
    // run in the order of the scenario.
    bool created = false;
    settings::TarnovitConf conf;
    acquisition::PlausibilityConfig readings;
};

// A run in progress: the controller, the doubles it drives and what the trace has seen.
struct Run {
    Run(std::ostream& o, std::string& f, const RunOptions& opt)
        : out(o), failure(f), options(opt), dir(opt.keep_dir), trace(o, clock) {
        d1.keep = d2.keep = false;  // the trace keeps the bytes
        // The trace hears the run in two ways: as an observer of the controller, for decisions,
        // timers and port writes, and as the detector's sink, for the alarm events the detector
        // derives from what it observes.
        detector.add_sink(&trace);
        observers.add(&trace);
        observers.add(&detector);
    }

    // The stream, the failure text and the options belong to the caller of run_scenario() and must
    // outlive the run.
    std::ostream& out;
    std::string& failure;
    const RunOptions& options;
    // Declared ahead of the feed and the controller, so it is destroyed after them: the feed has
    // closed its log by the time the directory is removed.
    WorkDir dir;
    SimClock clock;
    Trace trace;
    doubles::RecordingDriver d1{"script1", "драйвер 1 отключен сценарием"};
    doubles::RecordingDriver d2{"script2", "драйвер 2 отключен сценарием"};
    doubles::RecordingLauncher launcher{"запуск отключен сценарием"};
    Feed feed;
    // Null until make() is called. Options set before that are kept in the members below and
    // handed to the controller when it is made.
    std::unique_ptr<Controller> c;
    settings::TarnovitConf conf;
    acquisition::PlausibilityConfig readings;
    notify::DetectorOptions alarms;
    notify::EventDetector detector;
    ObserverList observers;
    regulation::PressureConfig pressure;
    std::string news;  // the news as the trace last told it

    // A tarnovit.conf value for the controller and the alarms; false with `why` when refused.
    bool set_conf(const std::string& key, const std::string& value, std::string& why) {
        // Judges the value and fills readings and alarms. The pressure settings are read once more
        // below, because apply_conf() looks at them only for their errors.
        why = apply_conf(conf, key, value, readings, &alarms);
        std::vector<std::string> ignored;  // told by apply_conf
        pressure = regulation::pressure_config(conf, ignored);
        // Before the first make() there is no controller to tell, as with the options of the run.
        // Later values go straight into the services of the running one, so `conf` takes effect in
        // the middle of a scenario.
        if (why.empty() && c) {
            c->services().readings = readings;
            c->services().pressure = pressure;
        }
        if (why.empty()) detector.set_options(alarms);
        return why.empty();
    }
    // A fresh controller with the decimal separator `sep`.
    void make(char sep) {
        // Called once before the first command and again by `decimal`. What the scenario did to
        // the earlier controller's state is lost then; files already written, the clock and the
        // trace remain.
        ControllerServices svc;
        svc.clock = &clock;
        svc.user = ::geteuid();
        svc.driver1 = &d1;
        svc.driver2 = &d2;
        svc.messages = &trace;
        svc.launcher = &launcher;
        svc.observer = &observers;
        svc.decimal_sep = sep;
        svc.settings_codepage = options.codepage;
        svc.readings = readings;
        svc.pressure = pressure;
        // The assignment destroys the previous controller, so the detector has to be attached to
        // the new one before anything else happens.
        c = std::make_unique<Controller>(svc);
        detector.attach(c.get());
        // Comparison starts from the new controller's own text, so what it shows from the
        // beginning is not traced as a change.
        news = c->state().News;
    }
    void news_diff() {
        // The news has no notification of its own here: it is compared after each step that may
        // change it and traced when it differs from the text last told.
        if (c->state().News != news) {
            news = c->state().News;
            out << trace.t() << ",\"news\":" << json_string(news) << "}\n";
        }
    }
    // The run ends at `cmd`: `status` 1 for an expect that failed, 2 for a command that cannot run.
    int fail(const Command& cmd, const std::string& why, int status = 2) {
        // Returns the status it is given, so an action can stop the run with `return r.fail(...)`;
        // the text left in failure is what the caller gets.
        failure = "line " + std::to_string(cmd.line) + ": " + why;
        return status;
    }
    int mismatch(const Command& cmd, const std::string& what, const std::string& want, const std::string& got) {
        return fail(cmd, what + ": expected " + json_string(want) + ", got " + json_string(got), 1);
    }
    // Simulated time passes up to `target`; the reason when the feed cannot write.
    std::optional<std::string> time_passes(std::int64_t target) {
        auto trace_event = [&](int) {
            news_diff();
            return true;
        };
        // A feed line due at the same millisecond as a timer is written first.
        while (feed.on() && feed.next() <= target) {
            // Timers run up to the millisecond before the line, then the clock is set and the line
            // written. With a line due at 5000 and a target of 5500, timers run to 4999, the line
            // is written at 5000, and the last run_until() below takes the rest, timers of 5000
            // included. The due time is at least 1 ms ahead after each write, so the clock does
            // not go back.
            run_until(*c, clock, feed.next() - 1, trace_event);
            clock.set(feed.next());
            if (auto why = feed.write(clock.now_ms())) return why;
        }
        run_until(*c, clock, target, trace_event);
        return std::nullopt;
    }
    // The text `expect` and `expect-contains` compare: a field of the state or a name of the run.
    std::string value_of(const std::string& name) {
        // The names of the run are tried before the fields of the state. `ports` is not among
        // them, because reading it also empties the list; the action of `expect` handles it
        // itself.
        if (name == "port") return trace.last_byte ? std::to_string(*trace.last_byte) : "none";
        if (name == "message") return trace.messages.empty() ? "none" : trace.messages.back();
        if (name == "launched") return launcher.launched.empty() ? "none" : launcher.launched.back();
        if (name == "unwired") {
            std::string got;
            for (const std::string& line : host::unwired_protections(c->state()))
                got += (got.empty() ? "" : "; ") + line;
            return got;
        }
        // A rule that has not decided anything yet is added with 0, so `expect decision.RULE 0`
        // can state that something did not happen.
        if (name.rfind("decision.", 0) == 0) return std::to_string(trace.decisions[name.substr(9)]);
        if (name.rfind("event.", 0) == 0) return trace.event_field(name.substr(6));
        // The check has already refused names the state does not know, so the empty text is just a
        // fallback.
        return c->state().text_of(name).value_or("");
    }
};

using Check = std::string (*)(const Command&, Checker&);
using Action = int (*)(const Command&, Run&);

// One command of a scenario: its name and number of arguments (the parser), the check of its
// arguments before anything runs ("" when it can run), what it does (0 to go on, else the run's
// exit status with `failure` set), and how the help and the docs show it.
struct CommandSpec {
    const char* name;
    int min_args, max_args;
    const char* usage;
    const char* help;  // lines after the first are continued under it
    // Plain function pointers: the lambdas of the table capture nothing and get their state
    // through Checker or Run, which lets the whole table be constexpr.
    Check check;
    Action run;
};

// For commands whose arguments cannot be judged beforehand, such as a log line; what goes wrong
// with them shows when they run.
std::string fine(const Command&, Checker&) { return {}; }

// A whole number of at least min. The actions parse the same argument again without looking at the
// result, and rely on this check.
bool whole(const std::string& text, long long min) {
    long long v = 0;
    return parse_int(text, v) && v >= min;
}

std::string inside_name(const Command& cmd, Checker&) {
    return is_inside_name(cmd.args[0]) ? "" : cmd.name + " takes a name inside the working directory";
}

std::string known_field(const Command& cmd, Checker&) {
    const std::string& f = cmd.args[0];
    // `ports` is known to `expect` alone. Whether a field exists does not depend on its value, so
    // a fresh ControllerState is enough to ask.
    if (!is_pseudo_field(f, cmd.name == "expect") && !ControllerState().text_of(f)) return "unknown field " + f;
    return {};
}

// Looks at the second argument, so it fits commands of the form NAME LINE and no others.
std::string line_number(const Command& cmd, Checker&) {
    return whole(cmd.args[1], 1) ? "" : cmd.name + " needs a line number";
}

// The bytes of the file a command `NAME LINE ...` names, and its line number; nullopt when the
// file cannot be read.
std::optional<std::string> read_numbered(const Command& cmd, long long& line_no) {
    parse_int(cmd.args[1], line_no);
    bool ok = false;
    std::string bytes = read_file(cmd.args[0], ok);
    if (!ok) return std::nullopt;
    return bytes;
}

// The file's bytes as the controller reads them: the settings file in its code page.
std::optional<std::string> file_text(Run& r, const std::string& name, const std::string& bytes) {
    // Other files pass through unchanged. The settings file is recognised by comparing the name as
    // text, and gives nullopt when its bytes are not valid in the code page.
    if (name != r.c->services().settings_path) return bytes;
    return settings::decode(bytes, r.options.codepage);
}

// The scenario's commands, in the order the help lists them.
constexpr CommandSpec kCommands[] = {
    // The files and the logger around the controller.
    {"decimal", 1, 1, "decimal C", "the controller's decimal separator (default .), before create",
     [](const Command& cmd, Checker& k) -> std::string {
         // The size is counted in bytes, so a character that takes several bytes in UTF-8 is
         // refused as well.
         if (cmd.args[0].size() != 1) return "decimal takes one character";
         // make() replaces the controller, which would throw away the window and the settings that
         // `create` had loaded.
         if (k.created) return "decimal must come before create";
         return {};
     },
     [](const Command& cmd, Run& r) {
         r.make(cmd.args[0][0]);
         return 0;
     }},
    {"conf", 2, 2, "conf SECTION.KEY VALUE", "a tarnovit.conf value from here on",
     [](const Command& cmd, Checker& k) { return apply_conf(k.conf, cmd.args[0], cmd.args[1], k.readings); },
     [](const Command& cmd, Run& r) {
         std::string why;
         return r.set_conf(cmd.args[0], cmd.args[1], why) ? 0 : r.fail(cmd, why);
     }},
    {"file", 2, 2, "file NAME <<MARK",
     "writes the lines up to the line MARK to NAME, each ended by\nCR LF (the settings file in its code page)",
     fine,
     [](const Command& cmd, Run& r) {
         const std::string& name = cmd.args[0];
         std::string bytes;
         std::size_t start = 0;
         // The parser ends every line of the body with a newline, so find() succeeds on each pass:
         // "a\nb\n" is written as "a\r\nb\r\n". An empty body makes an empty file.
         while (start < cmd.body.size()) {
             std::size_t nl = cmd.body.find('\n', start);
             bytes += cmd.body.substr(start, nl - start) + "\r\n";
             start = nl + 1;
         }
         // Encoding comes before the file is opened, so a text the code page cannot hold leaves
         // the old file as it was.
         if (name == r.c->services().settings_path) {
             auto enc = settings::encode(bytes, r.options.codepage);
             if (!enc) return r.fail(cmd, "text not representable in " + r.options.codepage);
             bytes = *enc;
         }
         std::ofstream f(name, std::ios::binary | std::ios::trunc);
         f << bytes;
         return f ? 0 : r.fail(cmd, "cannot write " + name);
     }},
    {"log", 1, 1, "log \"LINE\"", "appends LINE and CR LF to the log LogPath(1) names", fine,
     [](const Command& cmd, Run& r) {
         // The path is taken from the state when the command runs, so it follows a change of the
         // setting made earlier in the scenario.
         const std::string& log = r.c->state().LogPath1;
         return append_file(log, cmd.args[0] + "\r\n") ? 0 : r.fail(cmd, "cannot append to " + log);
     }},
    {"log-raw", 1, 1, "log-raw \"BYTES\"", "appends BYTES to that log as they are", fine,
     [](const Command& cmd, Run& r) {
         const std::string& log = r.c->state().LogPath1;
         return append_file(log, cmd.args[0]) ? 0 : r.fail(cmd, "cannot append to " + log);
     }},
    {"feed", 1, 6, "feed PERIOD_MS \"c1\" .. \"c5\" | feed off",
     "a logger appending a line stamped with the simulated time\n"
     "to that log at once and every period; feed off stops it",
     [](const Command& cmd, Checker&) -> std::string {
         const auto& a = cmd.args;
         if (a[0] == "off") return a.size() == 1 ? "" : "expected: feed off";
         // A period of 0 would keep the next line due at the present moment, and the loop in
         // time_passes() would not end.
         if (!whole(a[0], 1) || a.size() < 2) return "expected: feed PERIOD_MS \"c1\" .. \"c5\" or feed off";
         for (std::size_t i = 1; i < a.size(); ++i)
             if (a[i].size() > kColumnWidth || a[i].find_first_of("\r\n") != std::string::npos)
                 return "a feed column holds at most 9 characters and no line break";
         return {};
     },
     [](const Command& cmd, Run& r) {
         const auto& a = cmd.args;
         if (a[0] == "off") {
             r.feed.stop();
             return 0;
         }
         long long period = 0;
         parse_int(a[0], period);
         // The file is opened once here: a later change of the log's path does not move a feed
         // that is already running.
         std::optional<std::string> why = r.feed.start(r.c->state().LogPath1, period, {a.begin() + 1, a.end()});
         // The first line is written at once, and this write also sets when the next is due;
         // without it the feed would go by a stale time.
         if (!why) why = r.feed.write(r.clock.now_ms());
         return why ? r.fail(cmd, *why) : 0;
     }},
    {"edit-line", 3, 3, "edit-line NAME LINE \"TEXT\"",
     "an outside edit: line LINE of the file replaced, the rest kept",
     line_number,
     [](const Command& cmd, Run& r) {
         const auto& a = cmd.args;
         long long line_no = 0;
         const std::optional<std::string> bytes = read_numbered(cmd, line_no);
         const bool settings_file = a[0] == r.c->services().settings_path;
         std::optional<std::string> text;
         // Each step runs only if the one before it gave a result: read, decode, replace, encode.
         // The file is opened, and so emptied, only when the new text is complete, so a missing
         // line or a text that cannot be encoded leaves it untouched.
         if (bytes) text = file_text(r, a[0], *bytes);
         std::optional<std::string> edited;
         if (text) edited = replace_line(*text, line_no, a[2]);
         if (edited && settings_file) edited = settings::encode(*edited, r.options.codepage);
         std::ofstream f;
         if (edited) f.open(a[0], std::ios::binary | std::ios::trunc);
         if (!edited || !(f << *edited)) return r.fail(cmd, "cannot edit line " + a[1] + " of " + a[0]);
         return 0;
     }},
    {"remove", 1, 1, "remove NAME", "removes a file or a directory of the working directory", inside_name,
     [](const Command& cmd, Run& r) {
         std::error_code ec;
         // remove_all() reports a name that does not exist by the count 0 and no error, so both
         // are tested and told apart in the message.
         if (fs::remove_all(cmd.args[0], ec) == 0 || ec)
             return r.fail(cmd, "cannot remove " + cmd.args[0] + (ec ? ": " + ec.message() : ": no such file"));
         return 0;
     }},
    {"mkdir", 1, 1, "mkdir NAME", "creates a directory in the working directory", inside_name,
     [](const Command& cmd, Run& r) {
         std::error_code ec;
         // create_directory() returns false without an error when the directory is already there;
         // a scenario that expects to create it is stopped in that case too.
         if (!fs::create_directory(cmd.args[0], ec))
             return r.fail(cmd, "cannot create the directory " + cmd.args[0] +
                                    (ec ? ": " + ec.message() : ": it exists"));
         return 0;
     }},
    {"fifo", 1, 1, "fifo NAME", "creates a FIFO in the working directory", inside_name,
     [](const Command& cmd, Run& r) {
         if (::mkfifo(cmd.args[0].c_str(), 0644) != 0)
             return r.fail(cmd, "cannot create the FIFO " + cmd.args[0] + ": " + std::strerror(errno));
         return 0;
     }},

    // The program, the operator and the outputs.
    {"create", 0, 0, "create", "the program starts: the window is created, the settings loaded",
     [](const Command&, Checker& k) {
         k.created = true;
         return std::string();
     },
     [](const Command&, Run& r) {
         r.c->create();
         r.news_diff();
         return 0;
     }},
    {"tick", 0, 0, "tick", "one tick at once", fine,
     [](const Command&, Run& r) {
         // The clock does not move, unlike with `advance`, so several ticks in a row share one
         // time in the trace.
         r.c->tick();
         r.news_diff();
         return 0;
     }},
    {"advance", 1, 1, "advance MS", "MS milliseconds of simulated time pass, the timers in order",
     [](const Command& cmd, Checker&) -> std::string {
         // 0 is allowed: it runs what is due at the present millisecond.
         return whole(cmd.args[0], 0) ? "" : "advance needs a number of milliseconds";
     },
     [](const Command& cmd, Run& r) {
         long long ms = 0;
         parse_int(cmd.args[0], ms);
         auto why = r.time_passes(r.clock.now_ms() + ms);
         return why ? r.fail(cmd, *why) : 0;
     }},
    {"click", 1, 1, "click CONTROL", "the operator clicks the control (one ignored is a trace line)",
     [](const Command& cmd, Checker& k) -> std::string {
         // Only the existence of the control is checked here, with the probe controller. Whether a
         // click has an effect depends on the state at that moment and is left to the run.
         return k.probe.knows_click(cmd.args[0]) ? "" : "unknown control " + cmd.args[0];
     },
     [](const Command& cmd, Run& r) {
         // A click the controller does not take is part of the behaviour under test, so it becomes
         // a trace line and the scenario goes on.
         if (!r.c->click(cmd.args[0])) r.out << r.trace.t() << ",\"ignored\":" << json_string(cmd.args[0]) << "}\n";
         r.news_diff();
         return 0;
     }},
    {"set", 2, 2, "set SCALE N", "the operator moves the scale to N",
     [](const Command& cmd, Checker&) -> std::string {
         const FieldInfo* f = find_field(cmd.args[0]);
         if (!f || f->kind != FieldKind::Scale) return "unknown scale " + cmd.args[0];
         long long v = 0;
         return parse_int(cmd.args[1], v) ? "" : "set needs a whole number";
     },
     [](const Command& cmd, Run& r) {
         long long v = 0;
         parse_int(cmd.args[1], v);
         // The range is tested before the cast, which would otherwise turn a number too large for
         // int into a different one. A value the controller refuses ends the run with status 2,
         // unlike an ignored click.
         if (v < INT_MIN || v > INT_MAX || !r.c->change_scale(cmd.args[0], static_cast<int>(v)))
             return r.fail(cmd, "cannot set " + cmd.args[0] + " to " + cmd.args[1]);
         r.news_diff();
         return 0;
     }},
    {"type", 2, 2, "type FIELD \"TEXT\"", "the operator types TEXT into the text field",
     [](const Command& cmd, Checker&) -> std::string {
         if (Controller::is_editable(cmd.args[0])) return {};
         return cmd.args[0] + " is not a text field the operator can type into";
     },
     [](const Command& cmd, Run& r) {
         r.c->edit_text(cmd.args[0], cmd.args[1]);
         return 0;
     }},
    {"driver", 2, 2, "driver 1|2 ok|fail", "the first or the second output driver takes the bytes or fails",
     [](const Command& cmd, Checker&) -> std::string {
         const auto& a = cmd.args;
         if ((a[0] != "1" && a[0] != "2") || (a[1] != "ok" && a[1] != "fail")) return "expected: driver 1|2 ok|fail";
         return {};
     },
     [](const Command& cmd, Run& r) {
         (cmd.args[0] == "1" ? r.d1 : r.d2).working = cmd.args[1] == "ok";
         return 0;
     }},
    {"launcher", 1, 1, "launcher ok|fail", "starting the logger's program works or fails",
     [](const Command& cmd, Checker&) -> std::string {
         return cmd.args[0] == "ok" || cmd.args[0] == "fail" ? "" : "expected: launcher ok|fail";
     },
     [](const Command& cmd, Run& r) {
         r.launcher.working = cmd.args[0] == "ok";
         return 0;
     }},
    {"trace", 2, 2, "trace phases on|off", "a trace line for each phase of the tick, or none",
     [](const Command& cmd, Checker&) -> std::string {
         const auto& a = cmd.args;
         return a[0] == "phases" && (a[1] == "on" || a[1] == "off") ? "" : "expected: trace phases on|off";
     },
     [](const Command& cmd, Run& r) {
         r.trace.phases = cmd.args[1] == "on";
         return 0;
     }},

    // What must hold: the first that does not ends the run with status 1.
    {"expect", 2, 2, "expect FIELD \"TEXT\"",
     "the field's text is TEXT; besides the fields:\n"
     "port N (the last byte), ports \"N N ..\" (every byte since the last\n"
     "expect ports), message \"TEXT\", launched \"PATH\", unwired \"TEXT\"\n"
     "(what is not wired, joined by \"; \"), decision.RULE N and\n"
     "event.KIND N (how many so far), event.KIND.level|.text|.values\n"
     "\"TEXT\" (the last alarm event's; each is a trace line too:\n"
     "{\"t\":..,\"event\":KIND,\"level\":..})",
     [](const Command& cmd, Checker& k) -> std::string {
         if (std::string why = known_field(cmd, k); !why.empty()) return why;
         if (cmd.args[0] != "ports") return {};
         std::istringstream bytes(cmd.args[1]);
         std::string b;
         while (bytes >> b) {
             long long v = 0;
             // Each number must be a byte the port can carry. An empty text has none and passes:
             // it expects that no byte was written since the last `expect ports`.
             if (!parse_int(b, v) || v < 0 || v > 255) return "expect ports takes bytes 0..255 separated by blanks";
         }
         return {};
     },
     [](const Command& cmd, Run& r) {
         const auto& a = cmd.args;
         if (a[0] == "ports") {
             // The list is taken and emptied in one step, so each `expect ports` covers the bytes
             // since the one before it.
             const std::string got = std::exchange(r.trace.bytes_since, {});
             // Blanks between the bytes are not significant.
             std::istringstream in(a[1]);
             // The expected bytes are joined again with single blanks, the form the trace keeps,
             // so "3   5" matches "3 5".
             std::string want, b;
             while (in >> b) want += (want.empty() ? "" : " ") + b;
             return got == want ? 0 : r.mismatch(cmd, "expect ports", want, got);
         }
         const std::string got = r.value_of(a[0]);
         return got == a[1] ? 0 : r.mismatch(cmd, "expect " + a[0], a[1], got);
     }},
    {"expect-contains", 2, 2, "expect-contains FIELD \"TEXT\"",
     "the field's text contains TEXT (the names of expect but\nports too)",
     known_field,
     [](const Command& cmd, Run& r) {
         const std::string got = r.value_of(cmd.args[0]);
         if (got.find(cmd.args[1]) != std::string::npos) return 0;
         return r.fail(cmd, "expect-contains " + cmd.args[0] + ": " + json_string(cmd.args[1]) + " not in " +
                                json_string(got), 1);
     }},
    {"expect-file", 3, 3, "expect-file NAME LINE \"TEXT\"", "line LINE of the file is TEXT (lines end with CR LF)",
     line_number,
     [](const Command& cmd, Run& r) {
         const auto& a = cmd.args;
         long long line_no = 0;
         const std::optional<std::string> bytes = read_numbered(cmd, line_no);
         // A file that cannot be read is an expectation that failed, status 1, and not a command
         // that cannot run.
         if (!bytes) return r.fail(cmd, "cannot read " + a[0], 1);
         const std::optional<std::string> text = file_text(r, a[0], *bytes);
         if (!text) return r.fail(cmd, a[0] + " is not valid " + r.options.codepage, 1);
         // A line the file does not have is compared as this placeholder, so the mismatch message
         // says what was missing.
         const std::string got = line_of(*text, line_no).value_or("<no line " + a[1] + ">");
         return got == a[2] ? 0 : r.mismatch(cmd, "expect-file " + a[0] + " line " + a[1], a[2], got);
     }},
};

// Returns null for an unknown name. The pointer refers to the constant table and stays valid.
const CommandSpec* find_command(const std::string& name) {
    for (const CommandSpec& spec : kCommands)
        if (name == spec.name) return &spec;
    return nullptr;
}

} // namespace

// ---- A scenario -------------------------------------------------------------------------------

bool parse_scenario(const std::string& text, std::vector<Command>& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Counts every line read, blank lines and the bodies of `file` included, so the numbers in
        // messages match the scenario's text.
        ++n;
        std::vector<std::string> tokens;
        std::string why;
        if (!tokenize(line, tokens, why)) {
            error = "line " + std::to_string(n) + ": " + why;
            return false;
        }
        if (tokens.empty()) continue;
        Command cmd;
        cmd.line = n;
        cmd.name = tokens[0];
        cmd.args.assign(tokens.begin() + 1, tokens.end());
        const CommandSpec* spec = find_command(cmd.name);
        if (!spec) {
            error = "line " + std::to_string(n) + ": unknown command '" + cmd.name + "'";
            return false;
        }
        int argc = static_cast<int>(cmd.args.size());
        if (argc < spec->min_args || argc > spec->max_args) {
            error = "line " + std::to_string(n) + ": wrong number of arguments for '" + cmd.name + "'";
            return false;
        }
        if (cmd.name == "file") {
            // The mark needs at least one character after <<, hence three in all; an empty mark
            // would end the body at the first blank line.
            if (cmd.args[1].size() < 3 || cmd.args[1].rfind("<<", 0) != 0) {
                error = "line " + std::to_string(n) + ": expected: file NAME <<MARK";
                return false;
            }
            const std::string mark = cmd.args[1].substr(2);
            bool closed = false;
            std::string body;
            while (std::getline(in, line)) {
                ++n;
                // A scenario saved with CR LF finds its mark too, and its body does not end up
                // with a doubled CR.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // The whole line must equal the mark. Lines of the body are not split into tokens,
                // so quotes and # are plain text in them and a blank before the mark keeps it from
                // matching.
                if (line == mark) {
                    closed = true;
                    break;
                }
                body += line;
                body += '\n';
            }
            if (!closed) {
                // Names the line of the `file` command, since by now n stands at the end of the
                // text.
                error = "line " + std::to_string(cmd.line) + ": here-document not closed by " + mark;
                return false;
            }
            cmd.body = std::move(body);
        }
        out.push_back(std::move(cmd));
    }
    return true;
}

bool check_scenario(const std::vector<Command>& commands, std::string& error) {
    SimClock clock;
    ControllerServices svc;
    svc.clock = &clock;
    // This controller is asked for names and is not started: it gets a clock and no other service,
    // and no command runs on it.
    Controller probe(svc);
    Checker checker{probe, false, {}, {}};
    for (const Command& cmd : commands) {
        const CommandSpec* spec = find_command(cmd.name);
        const int argc = static_cast<int>(cmd.args.size());
        std::string why;
        // The name and the number of arguments are tested again because the list need not come
        // from parse_scenario(), and the checks index args without looking at its size.
        if (!spec) why = "unknown command '" + cmd.name + "'";
        else if (argc < spec->min_args || argc > spec->max_args)
            why = "wrong number of arguments for '" + cmd.name + "'";
        else why = spec->check(cmd, checker);
        if (!why.empty()) {
            error = "line " + std::to_string(cmd.line) + ": " + why;
            return false;
        }
    }
    return true;
}

int run_scenario(const std::vector<Command>& commands, std::ostream& trace_out, std::string& failure,
                 const RunOptions& options) {
    // Comes before Run exists, so a refused scenario creates no directory and writes no trace.
    if (!check_scenario(commands, failure)) return 2;
    // From here until the return the process works in the scenario's directory; the destructor
    // restores the old one on every way out.
    Run run(trace_out, failure, options);
    // Set before make(), so the controller has these values from its start. They have no line in
    // the scenario, so the message names the option.
    for (const auto& [key, value] : options.conf) {
        std::string why;
        if (!run.set_conf(key, value, why)) {
            failure = "--conf " + key + "=" + value + ": " + why;
            return 2;
        }
    }
    // Gives commands placed before `create` a controller to ask for its paths. The decimal point
    // stands until a `decimal` command replaces it.
    run.make('.');
    // The check above has found each name in the table, so the lookup is not tested for null. The
    // first status other than 0 ends the run and leaves the later commands undone.
    for (const Command& cmd : commands)
        if (int status = find_command(cmd.name)->run(cmd, run); status != 0) return status;
    return 0;
}

std::vector<CommandDoc> command_docs() {
    std::vector<CommandDoc> docs;
    // Built from the table the parser uses, so the docs list exactly the commands it accepts.
    for (const CommandSpec& spec : kCommands) docs.push_back({spec.name, spec.usage, spec.help});
    return docs;
}

std::string commands_help() {
    constexpr std::size_t kHelpColumn = 32;
    std::string text;
    for (const CommandSpec& spec : kCommands) {
        std::string line = std::string("  ") + spec.usage;
        // A usage too long for its column puts the help on the next line.
        if (line.size() + 1 > kHelpColumn) {
            text += line + '\n';
            line.clear();
        }
        // Pads the usage to the column where the help starts. A line of 31 characters still fits
        // with one blank between; one of 32 has been put on its own line, and blanks alone fill
        // this one.
        line.resize(kHelpColumn, ' ');
        std::istringstream help(spec.help);
        std::string part;
        while (std::getline(help, part)) {
            text += line + part + '\n';
            // Further lines of the same help have no usage before them, so they are indented to
            // the same column.
            line.assign(kHelpColumn, ' ');
        }
    }
    return text;
}

} // namespace tarnovit::script
