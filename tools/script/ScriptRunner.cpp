#include "tools/script/ScriptRunner.h"

#include "acquisition/ProgramLauncher.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/JsonText.h"
#include "core/SimulatedTime.h"
#include "port/PortDriver.h"
#include "port/PortWriter.h"
#include "settings/CodePage.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <unistd.h>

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

struct Trace : MessageSink, ControllerObserver {
    std::ostream& out;
    const SimClock& clock;
    std::optional<int> last_byte;
    std::optional<std::string> last_message;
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
        if (via != 0) last_byte = byte;
        out << t() << ",\"port\":" << int(byte) << ",\"via\":" << via << ",\"state\":" << json_string(state) << "}\n";
    }
    void on_launch(const std::string& path, bool ok) override {
        out << t() << ",\"launch\":" << json_string(path) << ",\"ok\":" << (ok ? "true" : "false") << "}\n";
    }
    void on_decision(const Decision& d) override {
        out << t() << ",\"decision\":" << json_string(d.rule) << ",\"reason\":" << json_string(d.reason) << "}\n";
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

bool parse_int(const std::string& s, long long& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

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

} // namespace

int run_scenario(const std::vector<Command>& commands, std::ostream& trace_out, std::string& failure,
                 const RunOptions& options) {
    WorkDir dir(options.keep_dir);
    SimClock clock;
    Trace trace(trace_out, clock);
    RecordingDriver d1(1), d2(2);
    RecordingLauncher launcher;
    std::unique_ptr<Controller> c;

    auto make = [&](char sep) {
        ControllerServices svc;
        svc.clock = &clock;
        svc.driver1 = &d1;
        svc.driver2 = &d2;
        svc.messages = &trace;
        svc.launcher = &launcher;
        svc.observer = &trace;
        svc.decimal_sep = sep;
        svc.settings_codepage = options.codepage;
        c = std::make_unique<Controller>(svc);
    };
    make('.');
    bool created = false;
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
    const bool is_settings = true;
    (void)is_settings;

    for (const Command& cmd : commands) {
        const auto& a = cmd.args;
        if (cmd.name == "decimal") {
            if (a[0].size() != 1 || created) {
                fail(cmd, "decimal takes one character and must come before create");
                return 2;
            }
            make(a[0][0]);
            news = c->state().News;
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
        } else if (cmd.name == "create") {
            c->create();
            created = true;
            news_diff();
        } else if (cmd.name == "tick") {
            c->tick();
            news_diff();
        } else if (cmd.name == "click") {
            if (!c->click(a[0])) trace_out << trace.t() << ",\"ignored\":" << json_string(a[0]) << "}\n";
            news_diff();
        } else if (cmd.name == "set") {
            long long v = 0;
            if (!parse_int(a[1], v)) {
                fail(cmd, "set needs a whole number");
                return 2;
            }
            if (!c->change_scale(a[0], static_cast<int>(v))) {
                fail(cmd, "cannot set " + a[0] + " to " + a[1]);
                return 2;
            }
            news_diff();
        } else if (cmd.name == "type") {
            if (!c->edit_text(a[0], a[1])) {
                fail(cmd, a[0] + " is not a text field the operator can type into");
                return 2;
            }
        } else if (cmd.name == "driver") {
            RecordingDriver* d = a[0] == "1" ? &d1 : a[0] == "2" ? &d2 : nullptr;
            if (!d || (a[1] != "ok" && a[1] != "fail")) {
                fail(cmd, "expected: driver 1|2 ok|fail");
                return 2;
            }
            d->working = a[1] == "ok";
        } else if (cmd.name == "launcher") {
            if (a[0] != "ok" && a[0] != "fail") {
                fail(cmd, "expected: launcher ok|fail");
                return 2;
            }
            launcher.working = a[0] == "ok";
        } else if (cmd.name == "trace") {
            if (a[0] != "phases" || (a[1] != "on" && a[1] != "off")) {
                fail(cmd, "expected: trace phases on|off");
                return 2;
            }
            trace.phases = a[1] == "on";
        } else if (cmd.name == "advance") {
            long long ms = 0;
            if (!parse_int(a[0], ms) || ms < 0) {
                fail(cmd, "advance needs a number of milliseconds");
                return 2;
            }
            run_until(*c, clock, clock.now_ms() + ms, [&](int) {
                news_diff();
                return true;
            });
        } else if (cmd.name == "expect") {
            std::string got;
            if (a[0] == "port") {
                got = trace.last_byte ? std::to_string(*trace.last_byte) : "none";
            } else if (a[0] == "message") {
                got = trace.last_message.value_or("none");
            } else if (a[0] == "launched") {
                got = launcher.last.value_or("none");
            } else if (auto v = c->state().text_of(a[0])) {
                got = *v;
            } else {
                fail(cmd, "unknown field " + a[0]);
                return 2;
            }
            if (got != a[1]) {
                fail(cmd, "expect " + a[0] + ": expected " + json_string(a[1]) + ", got " + json_string(got));
                return 1;
            }
        } else if (cmd.name == "expect-file") {
            long long line_no = 0;
            if (!parse_int(a[1], line_no) || line_no < 1) {
                fail(cmd, "expect-file needs a line number");
                return 2;
            }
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
            std::string got;
            std::size_t start = 0;
            bool found = false;
            for (long long n = 1; start <= bytes.size(); ++n) {
                std::size_t end = bytes.find("\r\n", start);
                if (end == std::string::npos) {
                    if (start < bytes.size() && n == line_no) {
                        got = bytes.substr(start);
                        found = true;
                    }
                    break;
                }
                if (n == line_no) {
                    got = bytes.substr(start, end - start);
                    found = true;
                    break;
                }
                start = end + 2;
            }
            if (!found) got = "<no line " + a[1] + ">";
            if (got != a[2]) {
                fail(cmd, "expect-file " + a[0] + " line " + a[1] + ": expected " + json_string(a[2]) + ", got " +
                              json_string(got));
                return 1;
            }
        }
    }
    return 0;
}

} // namespace tarnovit::script
