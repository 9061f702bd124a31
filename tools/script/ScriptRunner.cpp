#include "tools/script/ScriptRunner.h"

#include "acquisition/Plausibility.h"
#include "acquisition/ProgramLauncher.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/Decision.h"
#include "core/JsonText.h"
#include "core/SimulatedTime.h"
#include "host/StateView.h"
#include "notify/Config.h"
#include "notify/EventDetector.h"
#include "port/PortDriver.h"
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

std::string json_string(const std::string& text) { return tarnovit::json_string(text); }

// ---- Parsing ----------------------------------------------------------------------------------

namespace {

bool tokenize(const std::string& line, std::vector<std::string>& tokens, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        char ch = line[i];
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++i;
            continue;
        }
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

struct Arity {
    const char* name;
    int min, max;
};
constexpr Arity kArity[] = {
    {"decimal", 1, 1}, {"file", 2, 2},     {"log", 1, 1},    {"log-raw", 1, 1}, {"create", 0, 0},
    {"click", 1, 1},   {"set", 2, 2},      {"type", 2, 2},   {"driver", 2, 2},  {"launcher", 1, 1},
    {"advance", 1, 1}, {"expect", 2, 2},   {"expect-file", 3, 3}, {"trace", 2, 2}, {"tick", 0, 0},
    {"expect-contains", 2, 2}, {"edit-line", 3, 3}, {"remove", 1, 1}, {"mkdir", 1, 1}, {"fifo", 1, 1}, {"feed", 1, 6},
    {"conf", 2, 2},
};

} // namespace

bool parse_scenario(const std::string& text, std::vector<Command>& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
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
        const Arity* arity = nullptr;
        for (const Arity& a : kArity)
            if (cmd.name == a.name) arity = &a;
        if (!arity) {
            error = "line " + std::to_string(n) + ": unknown command '" + cmd.name + "'";
            return false;
        }
        int argc = static_cast<int>(cmd.args.size());
        if (argc < arity->min || argc > arity->max) {
            error = "line " + std::to_string(n) + ": wrong number of arguments for '" + cmd.name + "'";
            return false;
        }
        if (cmd.name == "file") {
            if (cmd.args[1].size() < 3 || cmd.args[1].rfind("<<", 0) != 0) {
                error = "line " + std::to_string(n) + ": expected: file NAME <<MARK";
                return false;
            }
            const std::string mark = cmd.args[1].substr(2);
            bool closed = false;
            std::string body;
            while (std::getline(in, line)) {
                ++n;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line == mark) {
                    closed = true;
                    break;
                }
                body += line;
                body += '\n';
            }
            if (!closed) {
                error = "line " + std::to_string(cmd.line) + ": here-document not closed by " + mark;
                return false;
            }
            cmd.body = std::move(body);
        }
        out.push_back(std::move(cmd));
    }
    return true;
}

// ---- Checking ---------------------------------------------------------------------------------

namespace {

bool parse_int(const std::string& s, long long& v) {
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
    if (name.empty() || name.front() == '/') return false;
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return true;
}

constexpr std::size_t kColumnWidth = 9;

// A tarnovit.conf value as the program would read it: the settings it gives, or why not.
std::string apply_conf(settings::TarnovitConf& conf, const std::string& key, const std::string& value,
                       acquisition::PlausibilityConfig& readings, notify::DetectorOptions* alarms = nullptr) {
    if (key.find('.') == std::string::npos || key.front() == '.' || key.back() == '.')
        return "conf takes SECTION.KEY VALUE";
    conf.set(key, value);
    std::vector<std::string> errors;
    readings = acquisition::readings_config(conf, errors);
    const notify::AlarmConfig alarm = notify::alarm_config(conf, errors);
    if (alarms) *alarms = alarm.detector;
    regulation::pressure_config(conf, errors);
    return errors.empty() ? std::string() : errors.front();
}

// What is wrong with the command's arguments, or "" when it can run.
std::string check_command(const Command& cmd, Controller& probe) {
    const auto& a = cmd.args;
    const std::string& n = cmd.name;
    auto whole = [](const std::string& text, long long min) {
        long long v = 0;
        return parse_int(text, v) && v >= min;
    };
    if (n == "decimal" && a[0].size() != 1) return "decimal takes one character";
    if (n == "click" && !probe.knows_click(a[0])) return "unknown control " + a[0];
    if (n == "set") {
        const FieldInfo* f = find_field(a[0]);
        if (!f || f->kind != FieldKind::Scale) return "unknown scale " + a[0];
        long long v = 0;
        if (!parse_int(a[1], v)) return "set needs a whole number";
    }
    if (n == "type" && !Controller::is_editable(a[0])) return a[0] + " is not a text field the operator can type into";
    if ((n == "expect" || n == "expect-contains") && !is_pseudo_field(a[0], n == "expect") &&
        !ControllerState().text_of(a[0]))
        return "unknown field " + a[0];
    if (n == "expect" && a[0] == "ports") {
        std::istringstream bytes(a[1]);
        std::string b;
        while (bytes >> b) {
            long long v = 0;
            if (!parse_int(b, v) || v < 0 || v > 255) return "expect ports takes bytes 0..255 separated by blanks";
        }
    }
    if ((n == "expect-file" || n == "edit-line") && !whole(a[1], 1)) return n + " needs a line number";
    if (n == "driver" && ((a[0] != "1" && a[0] != "2") || (a[1] != "ok" && a[1] != "fail")))
        return "expected: driver 1|2 ok|fail";
    if (n == "launcher" && a[0] != "ok" && a[0] != "fail") return "expected: launcher ok|fail";
    if (n == "trace" && (a[0] != "phases" || (a[1] != "on" && a[1] != "off"))) return "expected: trace phases on|off";
    if (n == "advance" && !whole(a[0], 0)) return "advance needs a number of milliseconds";
    if ((n == "remove" || n == "mkdir" || n == "fifo") && !is_inside_name(a[0]))
        return n + " takes a name inside the working directory";
    if (n == "feed") {
        if (a[0] == "off") {
            if (a.size() != 1) return "expected: feed off";
        } else {
            if (!whole(a[0], 1) || a.size() < 2) return "expected: feed PERIOD_MS \"c1\" .. \"c5\" or feed off";
            for (std::size_t i = 1; i < a.size(); ++i)
                if (a[i].size() > kColumnWidth || a[i].find_first_of("\r\n") != std::string::npos)
                    return "a feed column holds at most 9 characters and no line break";
        }
    }
    return {};
}

} // namespace

bool check_scenario(const std::vector<Command>& commands, std::string& error) {
    SimClock clock;
    ControllerServices svc;
    svc.clock = &clock;
    Controller probe(svc);
    bool created = false;
    settings::TarnovitConf conf;
    acquisition::PlausibilityConfig readings;
    for (const Command& cmd : commands) {
        std::string why = check_command(cmd, probe);
        if (why.empty() && cmd.name == "conf") why = apply_conf(conf, cmd.args[0], cmd.args[1], readings);
        if (why.empty() && cmd.name == "decimal" && created) why = "decimal must come before create";
        if (cmd.name == "create") created = true;
        if (!why.empty()) {
            error = "line " + std::to_string(cmd.line) + ": " + why;
            return false;
        }
    }
    return true;
}

// ---- Running ----------------------------------------------------------------------------------

namespace {

class RecordingDriver : public port::PortDriver {
public:
    explicit RecordingDriver(int slot) : slot_(slot) {}
    bool write(std::uint16_t, std::uint8_t) override { return working; }
    std::string last_error() const override { return "драйвер " + std::to_string(slot_) + " отключен сценарием"; }
    std::string name() const override { return "script" + std::to_string(slot_); }
    bool working = true;

private:
    int slot_;
};

class RecordingLauncher : public acquisition::ProgramLauncher {
public:
    bool launch(const std::string& path, std::string& error) override {
        if (!working) {
            error = "Не удалось запустить \"" + path + "\": запуск отключен сценарием";
            return false;
        }
        last = path;
        return true;
    }
    bool working = true;
    std::optional<std::string> last;
};

struct Trace : MessageSink, ControllerObserver, notify::EventSink {
    std::ostream& out;
    const SimClock& clock;
    std::optional<int> last_byte;
    std::string bytes_since;  // bytes that reached the port since the last `expect ports`
    std::optional<std::string> last_message;
    std::map<std::string, int> decisions;  // how many of each rule
    std::map<std::string, int> events;     // how many of each alarm event
    std::map<std::string, notify::Event> last_event;
    bool phases = false;

    Trace(std::ostream& o, const SimClock& c) : out(o), clock(c) {}
    std::string t() const { return "{\"t\":" + std::to_string(clock.now_ms()); }

    void show(const std::string& text) override {
        last_message = text;
        out << t() << ",\"message\":" << json_string(text) << "}\n";
    }
    void on_phase(int p) override {
        if (phases) out << t() << ",\"phase\":" << p << "}\n";
    }
    void on_timer(int id) override { out << t() << ",\"timer\":" << id << "}\n"; }
    void on_port_write(std::uint8_t byte, int via, const std::string& state) override {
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
        for (const char* part : {".level", ".text", ".values"}) {
            const std::string suffix = part;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                auto it = last_event.find(name.substr(0, name.size() - suffix.size()));
                if (it == last_event.end()) return "none";
                const notify::Event& e = it->second;
                return suffix == ".level" ? notify::level_name(e.level) : suffix == ".text" ? e.text : notify::values_line(e);
            }
        }
        return std::to_string(events[name]);
    }
    void on_launch(const std::string& path, bool ok) override {
        out << t() << ",\"launch\":" << json_string(path) << ",\"ok\":" << (ok ? "true" : "false") << "}\n";
    }
};

class WorkDir {
public:
    explicit WorkDir(bool keep) : keep_(keep) {
        old_ = fs::current_path();
        std::string templ = (fs::temp_directory_path() / "tarnovit-script-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary directory");
        dir_ = templ;
        fs::current_path(dir_);
    }
    ~WorkDir() {
        std::error_code ec;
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
    std::int64_t next() const { return next_; }

    // Opens `path` for appending; the reason when it cannot.
    std::optional<std::string> start(const std::string& path, long long period, std::vector<std::string> columns) {
        stop();
        // Non-blocking, so that a FIFO without a reader is an error rather than a hang.
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd_ < 0) return std::string("cannot open ") + path + ": " + std::strerror(errno);
        period_ = period;
        columns_ = std::move(columns);
        columns_.resize(5);
        return std::nullopt;
    }
    void stop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Appends the line for `now` and schedules the next; the reason when the write fails.
    std::optional<std::string> write(std::int64_t now) {
        next_ = now + period_;
        const long long s = (now / 1000) % 86400;
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
        std::string line = stamp;
        for (const std::string& col : columns_) line += ' ' + std::string(kColumnWidth - col.size(), ' ') + col;
        line += "\r\n";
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

std::string read_file(const fs::path& p, bool& ok) {
    std::ifstream f(p, std::ios::binary);
    ok = static_cast<bool>(f);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool append_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << bytes;
    return static_cast<bool>(f);
}

// Line `line_no` of a file whose lines end with CR LF, or nullopt.
std::optional<std::string> line_of(const std::string& bytes, long long line_no) {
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

} // namespace

int run_scenario(const std::vector<Command>& commands, std::ostream& trace_out, std::string& failure,
                 const RunOptions& options) {
    if (!check_scenario(commands, failure)) return 2;
    WorkDir dir(options.keep_dir);
    SimClock clock;
    Trace trace(trace_out, clock);
    RecordingDriver d1(1), d2(2);
    RecordingLauncher launcher;
    Feed feed;
    std::unique_ptr<Controller> c;
    settings::TarnovitConf conf;
    acquisition::PlausibilityConfig readings;
    notify::DetectorOptions alarms;
    notify::EventDetector detector;
    detector.add_sink(&trace);
    ObserverList observers;
    observers.add(&trace);
    observers.add(&detector);
    regulation::PressureConfig pressure;
    auto set_conf = [&](const std::string& key, const std::string& value, std::string& why) {
        why = apply_conf(conf, key, value, readings, &alarms);
        std::vector<std::string> ignored;  // told by apply_conf
        pressure = regulation::pressure_config(conf, ignored);
        if (why.empty() && c) {
            c->services().readings = readings;
            c->services().pressure = pressure;
        }
        if (why.empty()) detector.set_options(alarms);
        return why.empty();
    };
    for (const auto& [key, value] : options.conf) {
        std::string why;
        if (!set_conf(key, value, why)) {
            failure = "--conf " + key + "=" + value + ": " + why;
            return 2;
        }
    }

    auto make = [&](char sep) {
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
        c = std::make_unique<Controller>(svc);
        detector.attach(c.get());
    };
    make('.');
    std::string news = c->state().News;
    auto news_diff = [&] {
        if (c->state().News != news) {
            news = c->state().News;
            trace_out << trace.t() << ",\"news\":" << json_string(news) << "}\n";
        }
    };
    auto fail = [&](const Command& cmd, const std::string& why) {
        failure = "line " + std::to_string(cmd.line) + ": " + why;
    };
    auto mismatch = [&](const Command& cmd, const std::string& what, const std::string& want, const std::string& got) {
        fail(cmd, what + ": expected " + json_string(want) + ", got " + json_string(got));
        return 1;
    };
    auto time_passes = [&](std::int64_t target) -> std::optional<std::string> {
        auto trace_event = [&](int) {
            news_diff();
            return true;
        };
        // A feed line due at the same millisecond as a timer is written first.
        while (feed.on() && feed.next() <= target) {
            run_until(*c, clock, feed.next() - 1, trace_event);
            clock.set(feed.next());
            if (auto why = feed.write(clock.now_ms())) return why;
        }
        run_until(*c, clock, target, trace_event);
        return std::nullopt;
    };

    for (const Command& cmd : commands) {
        const auto& a = cmd.args;
        if (cmd.name == "decimal") {
            make(a[0][0]);
            news = c->state().News;
        } else if (cmd.name == "conf") {
            std::string why;
            if (!set_conf(a[0], a[1], why)) {
                fail(cmd, why);
                return 2;
            }
        } else if (cmd.name == "file") {
            std::string bytes;
            std::size_t start = 0;
            while (start < cmd.body.size()) {
                std::size_t nl = cmd.body.find('\n', start);
                bytes += cmd.body.substr(start, nl - start) + "\r\n";
                start = nl + 1;
            }
            if (a[0] == c->services().settings_path) {
                auto enc = settings::encode(bytes, options.codepage);
                if (!enc) {
                    fail(cmd, "text not representable in " + options.codepage);
                    return 2;
                }
                bytes = *enc;
            }
            std::ofstream f(a[0], std::ios::binary | std::ios::trunc);
            f << bytes;
            if (!f) {
                fail(cmd, "cannot write " + a[0]);
                return 2;
            }
        } else if (cmd.name == "log" || cmd.name == "log-raw") {
            std::string bytes = a[0] + (cmd.name == "log" ? "\r\n" : "");
            if (!append_file(c->state().LogPath1, bytes)) {
                fail(cmd, "cannot append to " + c->state().LogPath1);
                return 2;
            }
        } else if (cmd.name == "feed") {
            if (a[0] == "off") {
                feed.stop();
                continue;
            }
            long long period = 0;
            parse_int(a[0], period);
            std::optional<std::string> why = feed.start(c->state().LogPath1, period, {a.begin() + 1, a.end()});
            if (!why) why = feed.write(clock.now_ms());
            if (why) {
                fail(cmd, *why);
                return 2;
            }
        } else if (cmd.name == "remove") {
            std::error_code ec;
            if (fs::remove_all(a[0], ec) == 0 || ec) {
                fail(cmd, "cannot remove " + a[0] + (ec ? ": " + ec.message() : ": no such file"));
                return 2;
            }
        } else if (cmd.name == "mkdir") {
            std::error_code ec;
            if (!fs::create_directory(a[0], ec)) {
                fail(cmd, "cannot create the directory " + a[0] + (ec ? ": " + ec.message() : ": it exists"));
                return 2;
            }
        } else if (cmd.name == "fifo") {
            if (::mkfifo(a[0].c_str(), 0644) != 0) {
                fail(cmd, "cannot create the FIFO " + a[0] + ": " + std::strerror(errno));
                return 2;
            }
        } else if (cmd.name == "create") {
            c->create();
            news_diff();
        } else if (cmd.name == "tick") {
            c->tick();
            news_diff();
        } else if (cmd.name == "click") {
            if (!c->click(a[0])) trace_out << trace.t() << ",\"ignored\":" << json_string(a[0]) << "}\n";
            news_diff();
        } else if (cmd.name == "set") {
            long long v = 0;
            parse_int(a[1], v);
            if (v < INT_MIN || v > INT_MAX || !c->change_scale(a[0], static_cast<int>(v))) {
                fail(cmd, "cannot set " + a[0] + " to " + a[1]);
                return 2;
            }
            news_diff();
        } else if (cmd.name == "type") {
            c->edit_text(a[0], a[1]);
        } else if (cmd.name == "driver") {
            (a[0] == "1" ? d1 : d2).working = a[1] == "ok";
        } else if (cmd.name == "launcher") {
            launcher.working = a[0] == "ok";
        } else if (cmd.name == "trace") {
            trace.phases = a[1] == "on";
        } else if (cmd.name == "advance") {
            long long ms = 0;
            parse_int(a[0], ms);
            if (auto why = time_passes(clock.now_ms() + ms)) {
                fail(cmd, *why);
                return 2;
            }
        } else if (cmd.name == "expect" || cmd.name == "expect-contains") {
            std::string got;
            if (a[0] == "ports") {
                got = std::exchange(trace.bytes_since, {});
                // Blanks between the bytes are not significant.
                std::istringstream in(a[1]);
                std::string want, b;
                while (in >> b) want += (want.empty() ? "" : " ") + b;
                if (got != want) return mismatch(cmd, "expect ports", want, got);
                continue;
            }
            if (a[0] == "port") got = trace.last_byte ? std::to_string(*trace.last_byte) : "none";
            else if (a[0] == "message") got = trace.last_message.value_or("none");
            else if (a[0] == "launched") got = launcher.last.value_or("none");
            else if (a[0] == "unwired") {
                for (const std::string& line : host::unwired_protections(c->state()))
                    got += (got.empty() ? "" : "; ") + line;
            }
            else if (a[0].rfind("decision.", 0) == 0) got = std::to_string(trace.decisions[a[0].substr(9)]);
            else if (a[0].rfind("event.", 0) == 0) got = trace.event_field(a[0].substr(6));
            else got = c->state().text_of(a[0]).value_or("");
            if (cmd.name == "expect" && got != a[1]) return mismatch(cmd, "expect " + a[0], a[1], got);
            if (cmd.name == "expect-contains" && got.find(a[1]) == std::string::npos) {
                fail(cmd, "expect-contains " + a[0] + ": " + json_string(a[1]) + " not in " + json_string(got));
                return 1;
            }
        } else if (cmd.name == "edit-line") {
            // An outside edit: one line of a file replaced in place, the rest kept byte for byte.
            long long line_no = 0;
            parse_int(a[1], line_no);
            bool ok = false;
            std::string bytes = read_file(a[0], ok);
            const bool settings_file = a[0] == c->services().settings_path;
            std::optional<std::string> text = bytes;
            if (ok && settings_file) text = settings::decode(bytes, options.codepage);
            std::optional<std::string> edited;
            if (ok && text) edited = replace_line(*text, line_no, a[2]);
            if (edited && settings_file) edited = settings::encode(*edited, options.codepage);
            std::ofstream f;
            if (edited) f.open(a[0], std::ios::binary | std::ios::trunc);
            if (!edited || !(f << *edited)) {
                fail(cmd, "cannot edit line " + a[1] + " of " + a[0]);
                return 2;
            }
        } else if (cmd.name == "expect-file") {
            long long line_no = 0;
            parse_int(a[1], line_no);
            bool ok = false;
            std::string bytes = read_file(a[0], ok);
            if (!ok) {
                fail(cmd, "cannot read " + a[0]);
                return 1;
            }
            if (a[0] == c->services().settings_path) {
                auto dec = settings::decode(bytes, options.codepage);
                if (!dec) {
                    fail(cmd, a[0] + " is not valid " + options.codepage);
                    return 1;
                }
                bytes = *dec;
            }
            std::string got = line_of(bytes, line_no).value_or("<no line " + a[1] + ">");
            if (got != a[2]) return mismatch(cmd, "expect-file " + a[0] + " line " + a[1], a[2], got);
        }
    }
    return 0;
}

} // namespace tarnovit::script
