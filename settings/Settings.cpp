// The settings load, save, defaults and re-read over the 110-line file.
#include "settings/Settings.h"

#include "acquisition/Sensors.h"
#include "core/Controller.h"
#include "port/Roles.h"
#include "regulation/TakeOff.h"
#include "core/TrustedFile.h"
#include "settings/CodePage.h"
#include "settings/FileOps.h"
#include "settings/SettingsCodec.h"
#include "settings/SettingsFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tarnovit::settings {
namespace {

// The working view: the window at this size (twips) showing the temperature panel.
constexpr int kWorkingWidth = 4185;
constexpr int kWorkingHeight = 5605;

constexpr const char* kSaved = "Файл настроек сохранен";
constexpr const char* kLoaded = "Файл настроек загружен.\r\nИспользуются автосохраненные настройки.";
constexpr const char* kNotFound = "Файл настроек не найден.";
constexpr const char* kDefaultCreated = "Создан файл с настройками по умолчанию.";
constexpr const char* kCheckAll = "Проверьте состояние всех настроек.";
constexpr const char* kTakenOver = "Файл настроек изменен из внешнего источника.\r\nИспользуются измененные настройки.";

std::string reason(int err) { return err == kNotRegularFile ? "не обычный файл" : std::strerror(err); }

std::string joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "\r\n" + b;
}

// The start values of the protective counters that are numbers become the ones an apply falls
// back on.
void note_counter_start_values(Controller& c) {
    const ControllerState& s = c.state();
    for (auto [text, last] : {std::pair{&s.peregrev_def, &c.last_peregrev_def}, std::pair{&s.net_vodi_def, &c.last_net_vodi_def}}) {
        try {
            (void)c.to_double(*text, "");
            *last = *text;
        } catch (const std::exception&) {
        }
    }
}

const std::string& path_of(const Controller& c) { return c.services().settings_path; }
const std::string& codepage_of(const Controller& c) { return c.services().settings_codepage; }

std::string about_file(const Controller& c) { return "Файл настроек \"" + path_of(c) + "\""; }
std::string save_failure_head(const Controller& c) { return about_file(c) + " не сохранен"; }

// The file layer in use: the host's, or the real file system.
class Files {
public:
    explicit Files(Controller& c) : ops_(c.services().settings_file_ops ? *c.services().settings_file_ops : posix_) {}
    FileOps& ops() { return ops_; }

private:
    PosixFileOps posix_;
    FileOps& ops_;
};

// Marks the file as open for reading, so that a save asked for by a change event meanwhile
// writes nothing.
class ReadingMark {
public:
    explicit ReadingMark(Controller& c) : c_(c), before_(c.settings_reading) { c_.settings_reading = true; }
    ~ReadingMark() { c_.settings_reading = before_; }
    ReadingMark(const ReadingMark&) = delete;
    ReadingMark& operator=(const ReadingMark&) = delete;

private:
    Controller& c_;
    bool before_;
};

void working_view(ControllerState& s) {
    for (const char* f : {"F(1)", "F(2)", "F(5)"}) s.control(f).visible = false;
    s.control("F(4)").visible = true;
    for (const char* m : {"file", "Tune", "Work"}) s.control(m).enabled = true;
    s.Form1_Width = kWorkingWidth;
    s.Form1_Height = kWorkingHeight;
}

// Writes the whole file; the operator's description of what went wrong, or nothing.
std::optional<std::string> write_file(Controller& c) {
    const std::string& cp = codepage_of(c);
    auto failed = [&](const std::string& why) { return save_failure_head(c) + ":\r\n" + why; };
    if (!codepage_known(cp)) return failed("кодировка \"" + cp + "\" не поддерживается");

    int bad_line = 0;
    const std::optional<std::string> text = file_text(c.state(), bad_line);
    if (!text) return failed("в поле " + settings_lines()[bad_line]->name + " перевод строки");
    std::optional<std::string> bytes = encode(*text, cp);
    if (!bytes) {
        // Only now line by line, to name the field.
        for (int n = 2; n <= kSettingsLines; ++n) {
            const std::string line = line_text(c.state(), n);
            if (!encode(line, cp))
                return failed("в поле " + settings_lines()[n]->name + " \"" + line +
                              "\" есть знаки, которых нет в кодировке " + cp);
        }
        return failed("текст не записывается в кодировке " + cp);
    }
    Files files(c);
    if (auto f = replace_file(files.ops(), path_of(c), *bytes)) return failed(f->step + " (" + reason(f->err) + ")");
    return std::nullopt;
}

// The save: view steps, then the file unless a reader holds it. Returns the failure it showed.
std::optional<std::string> save(Controller& c) {
    working_view(c.state());
    std::optional<std::string> failure;
    if (!c.settings_reading) failure = write_file(c);
    c.set_news(failure ? *failure : kSaved);
    return failure;
}

// The reason the settings file just opened (`err` of the open, `fd` when it opened) may not steer
// the controller: a symlink in its place or a file another user can write. Empty when it may;
// a refused descriptor is closed.
std::string refusal(Controller& c, FileOps& ops, int err, int fd) {
    if (err == ELOOP) return trust::open_failure(path_of(c), err);
    if (err != 0) return {};
    std::string why = ops.distrust(fd, path_of(c));
    if (!why.empty()) ops.close(fd);
    return why;
}

// Moves a refused settings file out of the way, so that it is kept for the operator to look at
// but never read again; the operator's text saying so.
std::string set_aside(Controller& c, FileOps& ops, const std::string& why) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string aside = path_of(c) + ".refused-" + stamp;
    std::string text = about_file(c) + " отклонён: " + why;
    if (int err = ops.rename(path_of(c), aside); err != 0)
        return text + "; не отложен (" + reason(err) + ")";
    return text + "; отложен как \"" + aside + "\"";
}

struct FieldsRead {
    int read_error = 0;       // errno of a read that failed part way
    std::string event_error;  // first failure of a change event raised by an assignment
    std::vector<int> bad;     // lines not applied: missing, too long, not decoded, not converted
    std::vector<bool> missing = std::vector<bool>(kSettingsLines + 1, false);  // by line: not in the file
    std::vector<std::string> text = std::vector<std::string>(kSettingsLines + 1);  // by line: what it held
};

// Decodes the lines from the code page; nullopt for a line that does not decode. One conversion
// for the whole file, and line by line only when that fails.
std::vector<std::optional<std::string>> decoded(const std::vector<std::optional<std::string>>& raw,
                                                const std::string& cp) {
    std::string joined_raw;
    for (const auto& line : raw)
        if (line) joined_raw += *line + "\n";
    std::vector<std::optional<std::string>> out(raw.size());
    if (auto all = decode(joined_raw, cp)) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (!raw[i]) continue;
            std::size_t end = all->find('\n', start);
            out[i] = all->substr(start, end - start);
            start = end + 1;
        }
        return out;
    }
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i]) out[i] = decode(*raw[i], cp);
    return out;
}

// Lines 2..110 from a reader that stands after line 1, applied to their fields in order; the
// tick period follows line 74. The file stays open for reading until the caller closes it.
FieldsRead read_fields(Controller& c, LineReader& lines) {
    FieldsRead r;
    std::vector<std::optional<std::string>> raw;  // index 0 = line 2; nullopt: missing or too long
    bool ended = false;
    for (int n = 2; n <= kSettingsLines; ++n) {
        bool whole = true;
        std::optional<std::string> line = ended ? std::nullopt : lines.next(whole);
        if (!line) ended = true;
        r.missing[n] = !line;
        raw.push_back(whole ? std::move(line) : std::nullopt);
    }
    r.read_error = lines.error();
    const auto text = decoded(raw, codepage_of(c));
    for (int n = 2; n <= kSettingsLines; ++n) {
        // A line that is missing, does not decode or does not convert leaves its field as it was.
        bool applied = false;
        if (const auto& t = text[n - 2]) {
            r.text[n] = *t;
            try {
                applied = apply_line(c, n, *t);
            } catch (const std::exception& e) {
                applied = true;  // taken; its change event failed, which is told on its own
                if (r.event_error.empty()) r.event_error = e.what();
            }
        }
        if (!applied) r.bad.push_back(n);
        if (n == 74) {
            // An unchanged period keeps the tick's schedule: assigning it again would restart
            // the count, and a load just before a tick would postpone it by a whole period.
            const long long period = static_cast<long long>(c.state().Interval.value) * 1000;
            if (c.timers().interval(Timer::Tick) != period) c.timers().set_interval(Timer::Tick, period);
        }
    }
    return r;
}

// "20261225-134501": local time, for the name of a damaged file's copy.
std::string stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// Copies the file as it is beside it (PATH.damaged-STAMP, or PATH.damaged-STAMP-N when that
// exists), before any save can replace it. The copy's path, or nothing with `why` set.
std::optional<std::string> keep_damaged(Controller& c, FileOps& ops, std::string& why) {
    const std::string& path = path_of(c);
    int fd = -1;
    if (int err = ops.open_read(path, fd); err != 0) {
        why = reason(err);
        return std::nullopt;
    }
    std::string bytes;
    {
        OpenFile file(ops, fd);
        char buf[4096];
        for (;;) {
            std::size_t got = 0;
            if (int err = ops.read(file.fd(), buf, sizeof buf, got); err != 0) {
                why = reason(err);
                return std::nullopt;
            }
            if (got == 0) break;
            bytes.append(buf, got);
        }
    }
    const std::string base = path + ".damaged-" + stamp_now();
    std::string copy = base;
    for (int n = 2; n < 100; ++n) {
        int probe = -1;
        if (ops.open_read(copy, probe) != 0) break;
        ops.close(probe);
        copy = base + "-" + std::to_string(n);
    }
    if (auto f = replace_file(ops, copy, bytes)) {
        why = f->step + " (" + reason(f->err) + ")";
        return std::nullopt;
    }
    return copy;
}

// The operator's account of a damaged file: which lines were bad and what stands in their
// place, at most a dozen of them by name, runs of missing lines as one.
std::string damage_text(const Controller& c, const FieldsRead& r, bool first_load) {
    const ControllerState& s = c.state();
    std::string text = about_file(c) + " поврежден: " + std::to_string(r.bad.size()) + " из " +
                       std::to_string(kSettingsLines - 1) + " строк не прочитаны.\r\n" +
                       (first_load ? "Для них используются настройки по умолчанию:"
                                   : "Для них оставлены прежние настройки:");
    constexpr int kShown = 12;
    int shown = 0, left = 0;
    for (std::size_t i = 0; i < r.bad.size(); ++i) {
        const int n = r.bad[i];
        std::size_t j = i;
        if (r.missing[n])
            while (j + 1 < r.bad.size() && r.bad[j + 1] == r.bad[j] + 1 && r.missing[r.bad[j + 1]]) ++j;
        if (shown == kShown) {
            left += static_cast<int>(j - i + 1);
            i = j;
            continue;
        }
        ++shown;
        const FieldInfo& f = *settings_lines()[n];
        if (j > i) {
            text += "\r\nстроки " + std::to_string(n) + "-" + std::to_string(r.bad[j]) + ": нет в файле";
        } else if (r.missing[n]) {
            text += "\r\nстрока " + std::to_string(n) + " (" + f.name + "): нет в файле, используется \"" +
                    line_text(s, n) + "\"";
        } else {
            std::string held = r.text[n];
            if (held.size() > 40) held = held.substr(0, 40) + "...";
            text += "\r\nстрока " + std::to_string(n) + " (" + f.name + "): \"" + held + "\" не подходит, используется \"" +
                    line_text(s, n) + "\"";
        }
        i = j;
    }
    if (left > 0) text += "\r\n... и еще " + std::to_string(left) + " строк";
    return text;
}

std::string read_outcome(const Controller& c, const FieldsRead& r) {
    std::string text = kLoaded;
    if (r.read_error != 0)
        text = about_file(c) + " прочитан не полностью: ошибка чтения (" + reason(r.read_error) + ")";
    return joined(text, r.event_error);
}

// A file with bad lines is never "loaded": the outcome says which lines and what stands in their
// place, the file is kept beside itself, and the state carries the report for the window's box.
std::string damaged_outcome(Controller& c, FileOps& ops, const FieldsRead& r, bool first_load) {
    ControllerState::SettingsReport& rep = c.state().settings_report;
    rep.damaged = true;
    rep.bad_lines = r.bad;
    std::string text = damage_text(c, r, first_load);
    std::string why;
    if (auto copy = keep_damaged(c, ops, why)) {
        rep.kept_as = *copy;
        text += "\r\nПоврежденный файл сохранен как \"" + *copy + "\"";
    } else {
        rep.kept_as.clear();
        text += "\r\nКопию поврежденного файла сохранить не удалось: " + why;
    }
    rep.text = text;
    ++rep.seq;
    return joined(text, r.event_error);
}

// Reads a file that exists into the fields under the load guard; the outcome text.
std::string load_found(Controller& c, FileOps& ops, int fd) {
    ControllerState& s = c.state();
    OpenFile file(ops, fd);
    // The guard's tag is empty until the first load: then the fields hold the defaults.
    const bool first_load = s.V1_Tag.empty();
    s.V1_Tag = "0";
    FieldsRead r;
    {
        ReadingMark reading(c);
        LineReader lines(ops, file.fd());
        bool whole = true;
        lines.next(whole);  // line 1, the change flag, is not used by the load
        r = read_fields(c, lines);
        file.close();
    }
    s.settings_report.damaged = false;
    if (r.read_error == 0 && !r.bad.empty()) return damaged_outcome(c, ops, r, first_load);
    s.settings_report.bad_lines.clear();
    return read_outcome(c, r);
}

// Told once while a kind of failure lasts; the tick shows the notice when it ends.
void report_reread_failure(Controller& c, std::string& notice, const std::string& kind, const std::string& text) {
    if (c.settings_reread_failure == kind) return;
    c.settings_reread_failure = kind;
    notice = joined(notice, text);
}

void reread(Controller& c, std::string& notice) {
    const std::string& cp = codepage_of(c);
    const std::string not_taken = "изменения извне не принимаются";
    if (!codepage_known(cp)) {
        report_reread_failure(c, notice, "codepage", about_file(c) + ": кодировка \"" + cp + "\" не поддерживается, " + not_taken);
        return;
    }
    Files files(c);
    int fd = -1;
    const int open_err = files.ops().open_read(path_of(c), fd);
    if (std::string why = refusal(c, files.ops(), open_err, fd); !why.empty()) {
        // Never taken over: put aside, and the settings in use written in its place, so that the
        // file is the controller's own again.
        std::string text = set_aside(c, files.ops(), why) + ", " + not_taken;
        if (auto failure = write_file(c)) text = joined(text, *failure);
        report_reread_failure(c, notice, "refused", text);
        return;
    }
    if (int err = open_err; err != 0) {
        const char* what = err == ENOENT ? " не найден" : " не открывается";
        report_reread_failure(c, notice, "open " + std::to_string(err),
                              about_file(c) + what + " (" + reason(err) + "), " + not_taken);
        return;
    }
    OpenFile file(files.ops(), fd);
    ReadingMark reading(c);
    LineReader lines(files.ops(), file.fd());
    bool whole = true;
    std::optional<std::string> first = lines.next(whole);
    if (!first) {
        if (int err = lines.error(); err != 0)
            report_reread_failure(c, notice, "read " + std::to_string(err),
                                  about_file(c) + ": ошибка чтения (" + reason(err) + "), " + not_taken);
        else
            report_reread_failure(c, notice, "empty", about_file(c) + " пуст, " + not_taken);
        return;
    }
    std::optional<std::string> flag_text = whole ? decode(*first, cp) : std::nullopt;
    int flag = 0;
    if (!flag_text || !read_integer(*flag_text, c.sep(), flag)) {
        bool blank = flag_text && flag_text->find_first_not_of(" \t") == std::string::npos;
        report_reread_failure(c, notice, blank ? "flag empty" : "flag",
                              about_file(c) + ": в строке 1 " +
                                  (blank ? std::string("пусто") : "\"" + flag_text.value_or("") + "\" - не число") +
                                  ", " + not_taken);
        return;
    }
    c.settings_reread_failure.clear();
    if (flag == 0) return;
    port::note_stop_line(c);
    FieldsRead r = read_fields(c, lines);
    note_counter_start_values(c);
    // The take-over does not apply the row rules, but a tank or condenser row whose sensor was
    // removed must not read another column; a pin whose role moved away is dropped.
    acquisition::drop_rows_without_sensor(c.state());
    port::clear_unbound_pins(c);
    c.set_news(kTakenOver);
    if (r.read_error != 0)
        report_reread_failure(c, notice, "read " + std::to_string(r.read_error),
                              about_file(c) + " прочитан не полностью: ошибка чтения (" + reason(r.read_error) + ")");
    if (!r.event_error.empty()) notice = joined(notice, r.event_error);
}

} // namespace

void settings_save(Controller& c) { save(c); }

void settings_load(Controller& c) {
    ControllerState& s = c.state();
    // A save that failed just before this load (a role menu saves, then loads) stays in view:
    // the load reads the old file back, and the operator must know why the change is gone.
    const std::string carried = s.News.rfind(save_failure_head(c), 0) == 0 ? s.News : std::string();

    s.TopMost = true;
    for (const char* f : {"F(1)", "F(4)"}) {
        Control& panel = s.control(f);
        panel.top = 0;
        panel.left = 0;
    }
    s.Form1_Width = kWorkingWidth;
    s.Form1_Height = kWorkingHeight;

    std::string outcome;
    Files files(c);
    int fd = -1;
    int err = files.ops().open_read(path_of(c), fd);
    std::string refused = refusal(c, files.ops(), err, fd);
    if (!refused.empty()) {
        // Not read at all: the file is put aside and the settings in use (at a start, the
        // defaults) are written in its place as for a missing file.
        refused = set_aside(c, files.ops(), refused);
        err = ENOENT;
    }
    if (err == 0 && !codepage_known(codepage_of(c))) {
        files.ops().close(fd);
        outcome = about_file(c) + " не прочитан: кодировка \"" + codepage_of(c) +
                  "\" не поддерживается\r\nИспользуются текущие настройки.";
    } else if (err == 0) {
        port::note_stop_line(c);
        outcome = load_found(c, files.ops(), fd);
    } else if (err == ENOENT) {
        // Only a file that is not there is created; one that cannot be read is never replaced.
        const std::string head = refused.empty() ? std::string(kNotFound) : refused;
        if (auto failure = save(c))
            outcome = joined(joined(head, *failure), kCheckAll);
        else
            outcome = joined(joined(head, kDefaultCreated), kCheckAll);
    } else {
        outcome = about_file(c) + " не прочитан: " + reason(err) + "\r\nИспользуются текущие настройки.";
    }
    s.News = outcome;

    s.hot1 = c.fmt(s.hot.value / 10.0);
    s.V1_Tag = "1";
    acquisition::apply_row_rules(s);
    s.time_error = "0";
    s.wait = s.wait_def;
    // The stop line is raised only under a stopped controller: under a running one it would
    // cut the heater while the regulation goes on (and may open the valve), with no message.
    if (!c.timers().enabled(Timer::Tick))
        for (int i = 1; i <= 8; ++i)
            if (s.role(OutputRole::SystemStop)[i]) s.pin[i - 1] = "1";
    port::clear_unbound_pins(c);
    s.dopusk1 = c.fmt(s.dopusk.value / 10.0);
    s.manual_otb_1 = c.fmt(s.manual_otb.value);
    s.Ch_log_Tag = "0";
    s.voda_vkl = s.voda_vkl_def;
    Because why(c, "загрузка настроек");
    regulation::valve_auto(c);
    // The Auto command has set its own text; the outcome of the load goes after it.
    s.News = joined(s.News, outcome);
    if (outcome.find(carried) == std::string::npos) s.News = joined(s.News, carried);
    if (const std::string& why = c.services().start_refused; !why.empty())
        s.News = joined(s.News, "Старт системы отклонён: " + why);
    s.News = joined(s.News, c.services().refused_files);
    note_counter_start_values(c);
}

std::string settings_reread(Controller& c) {
    std::string notice;
    try {
        reread(c, notice);
    } catch (const std::exception& e) {
        report_reread_failure(c, notice, "error", e.what());
    } catch (...) {
        report_reread_failure(c, notice, "error", about_file(c) + ": внутренняя ошибка");
    }
    return notice;
}

void defaults_command(Controller& c) {
    ControllerState& s = c.state();
    s.time3_def = "2000";
    s.time3 = s.time3_def;
    s.time_error_def = "5";
    s.peregrev_def = "60";
    s.peregrev = s.peregrev_def;
    s.voda_vkl_def = "1000";
    s.voda_vkl = s.voda_vkl_def;
    s.step_up = "1000";
    s.step_d = "4000";
    s.Ch_log = 1;
    s.lift_up_def = "4";
    s.lift_down_def = "1";
    s.lift_speed = "1000";
    s.net_vodi_def = "60";
    s.net_vodi = s.net_vodi_def;
    s.stab_temp = "0";
    c.set_scale("hot", 990);
    s.wait_def = "10";
    s.Ch_pulse = 1;
    s.pulse_time = "1000";
    s.Ch_log_Tag = "0";
    s.wait_ch = 1;
    note_counter_start_values(c);
}

void apply_parameters(Controller& c) {
    ControllerState& s = c.state();
    // A start value of a protective counter that is no number would switch its stop off (or,
    // as we read it, stop the system at once): it is refused, and the last good one stays.
    std::string refused;
    for (auto [field, name, last] : {std::tuple{&s.peregrev_def, "peregrev_def", &c.last_peregrev_def},
                                     std::tuple{&s.net_vodi_def, "net_vodi_def", &c.last_net_vodi_def}}) {
        try {
            (void)c.to_double(*field, name);
        } catch (const std::exception& e) {
            refused = joined(refused, std::string("Не принято: ") + e.what() + ", оставлено \"" + *last + "\"");
            *field = *last;
        }
    }
    note_counter_start_values(c);
    s.peregrev = s.peregrev_def;
    s.voda_vkl = s.voda_vkl_def;
    save(c);
    s.News = joined(s.News, refused);
}

} // namespace tarnovit::settings
