// tarnovit-settings: writes the settings file zuduzad.log from the command line, through the same
// codec the controller uses, so that a script (the demo, an installer) never writes the 110 lines
// by hand: the code page, CR LF, the scale and check-mark forms are the controller's own.

#include "core/CommandLine.h"
#include "core/Doubles.h"
#include "core/Clock.h"
#include "core/Controller.h"
#include "core/ControllerState.h"
#include "core/Services.h"
#include "settings/CodePage.h"
#include "settings/FileOps.h"
#include "settings/SettingsCodec.h"
#include "settings/SettingsFile.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace {

// Loads the fields into a Controller in memory, applies the NAME=VALUE pairs to its state, then
// turns that state back into text, encodes it and replaces the file. The controller runs on a
// simulated clock and recording doubles in place of the real services. Arguments, code page and
// field names are checked before the controller exists, and replace_file comes last, after every
// value has been applied and the whole text encoded. --glossary needs no FILE, and --list without
// pairs stops before the write.
const char* kAbout =
    "Usage: tarnovit-settings [--codepage CP] [--decimal SEP] [--list] FILE [NAME=VALUE...]\n"
    "       tarnovit-settings --glossary\n"
    "Writes the controller's settings file FILE (zuduzad.log): starts from FILE when it exists,\n"
    "else from the first-start defaults, sets each NAME to VALUE and writes all 110 lines in the\n"
    "settings code page with CR LF, through a temporary file and a rename.\n"
    "  NAME       a field by its control name: LogPath(1), Path, V(3), da(1), ps(2), time3, ...\n"
    "  VALUE      as the settings file holds it: True / False for a check mark, a whole number\n"
    "             for a scale, the text itself otherwise\n";

const char* kMore =
    "FILE and the values are taken as given; relative paths are relative to the current directory.\n"
    "Exit status: 0 written (or listed), 1 the file cannot be read or written, 2 a bad command\n"
    "line, an unknown field or a value the field does not take.\n";

struct CommandLine {
    std::string codepage = "WINDOWS-1251";
    char sep = '.';
    bool list = false, glossary = false, help = false, version = false;
};

tarnovit::cli::Table options_table(CommandLine& c) {
    using tarnovit::cli::Option;
    using tarnovit::cli::set;
    tarnovit::cli::Table t;
    t.column = 18;
    t.positionals = true;
    t.options = {
        Option("--codepage", "CP", "code page of the file (default WINDOWS-1251)", tarnovit::cli::keep(c.codepage)),
        Option("--decimal", "SEP", "decimal separator of the controller's locale (default .)",
               [&c](const std::string& v) {
                   // size() counts bytes, so "," is taken, while an empty argument or a separator
                   // that needs several bytes in UTF-8 is refused.
                   if (v.size() != 1) return std::string("--decimal takes one character");
                   c.sep = v[0];
                   return std::string();
               }),
        Option("--list", "", "print every field of the file: line, name, value, meaning, unit", set(c.list)),
        Option("--glossary", "",
               "print every field the controller has, in or out of the file: line\n(- for none), name, value when the window opens, meaning, unit",
               set(c.glossary)),
    };
    for (Option& o : tarnovit::cli::help_and_version(c.help, c.version)) t.options.push_back(std::move(o));
    return t;
}

std::string usage() {
    // A throwaway target: the table is only printed here, never parsed into.
    CommandLine unused;
    return kAbout + tarnovit::cli::help_rows(options_table(unused)) + kMore;
}

// A value on one line of the listing: a line break or a tab in it is written as \r, \n, \t.
std::string one_line(const std::string& v) {
    std::string out;
    for (char ch : v) {
        // The glossary ends a row with a line feed and separates its columns with tabs, so either
        // one left raw in a value would break the row apart.
        if (ch == '\r') out += "\\r";
        else if (ch == '\n') out += "\\n";
        else if (ch == '\t') out += "\\t";
        else out += ch;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnovit;
    using cli::Problem;
    CommandLine line;
    const cli::Parsed parsed = cli::parse(options_table(line), {argv + 1, argv + argc});
    if (const auto& e = parsed.error) {
        std::cerr << "tarnovit-settings: " << cli::english(*e) << "\n";
        if (e->problem == Problem::unknown || e->problem == Problem::no_value) std::cerr << "\n" << usage();
        return 2;
    }
    if (tarnovit::cli::answered_help_or_version(line.help, line.version, usage(), "tarnovit-settings " TARNOVIT_VERSION)) return 0;
    // Handled before FILE is looked at. The values come from a default-constructed
    // ControllerState, so no controller is created and no settings file is read.
    if (line.glossary) {
        const ControllerState fresh;
        for (const FieldInfo& f : field_registry())
            std::cout << (f.file_line ? std::to_string(f.file_line) : "-") << '\t' << f.name << '\t'
                      << one_line(field_text(fresh, f)) << '\t' << f.meaning << '\t' << f.unit << '\n';
        return 0;
    }
    const std::string& codepage = line.codepage;
    const char sep = line.sep;
    const bool list = line.list;
    if (parsed.positionals.empty()) {
        std::cerr << usage();
        return 2;
    }
    const std::string path = parsed.positionals.front();
    std::vector<std::pair<std::string, std::string>> sets;
    // Starts at 1 because positional 0 is FILE.
    for (std::size_t i = 1; i < parsed.positionals.size(); ++i) {
        const std::string& a = parsed.positionals[i];
        // Only the first '=' separates, so "Path=a=b" sets Path to "a=b" and "Path=" sets it to an
        // empty text. "=x" has no name and is refused.
        const auto eq = a.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "tarnovit-settings: \"" << a << "\" is not NAME=VALUE\n";
            return 2;
        }
        sets.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    if (!settings::codepage_known(codepage)) {
        std::cerr << "tarnovit-settings: unknown code page " << codepage << "\n";
        return 2;
    }
    // Every name is checked before anything is read or written.
    std::vector<int> lines;
    // Fills lines in step with sets: lines[i] is the file line of sets[i], which the apply loop
    // below relies on.
    for (const auto& [name, value] : sets) {
        const FieldInfo* f = find_field(name);
        // A file_line of 0 marks a field the controller has but the file does not hold; setting it
        // would be lost on writing, so it is refused like an unknown name.
        if (!f || f->file_line == 0) {
            std::cerr << "tarnovit-settings: " << name << " is not a field of the settings file\n";
            return 2;
        }
        lines.push_back(f->file_line);
    }

    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // Only ENOENT means a new file. Any other error, such as EACCES on a parent directory, must
    // stop here, or a file that may well exist would be treated as absent and started from
    // defaults.
    if (!exists && errno != ENOENT) {
        std::cerr << "tarnovit-settings: " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // The services take pointers to these locals, so they are declared before the controller and
    // are destroyed after it.
    SimClock clock;
    doubles::RecordingSink messages;
    doubles::RecordingLauncher launcher("запуск отключен");
    ControllerServices svc;
    svc.clock = &clock;
    svc.user = ::geteuid();
    svc.messages = &messages;
    svc.launcher = &launcher;
    svc.decimal_sep = sep;
    // The same code page is used for loading here and for encoding before the write, so an
    // existing file keeps its encoding only if --codepage matches it.
    svc.settings_codepage = codepage;
    svc.settings_path = exists ? path : std::string();
    // For a new file create() is not called, and the state left by the constructor is the starting
    // point.
    Controller c(svc);
    if (exists) {
        // The controller's own load: a file it cannot take over is an error here, not a silent
        // fall back to the defaults that would then overwrite it.
        c.create();
        const std::string& news = c.state().News;
        // Success is recognised by this message in News, so its wording here must match what the
        // controller's load writes; if the two drift apart, every existing file is refused. On
        // failure the whole of News is printed as the reason.
        if (news.find("Файл настроек загружен.") == std::string::npos) {
            std::cerr << "tarnovit-settings: " << path << ":\n" << news << "\n";
            return 1;
        }
    }
    // As the load does: the scales' change events (which save, and move the threshold texts)
    // stay quiet while the values are applied; the file is written once, at the end.
    c.state().V1_Tag = "0";
    for (std::size_t i = 0; i < sets.size(); ++i) {
        // Pairs are applied in command-line order, so a name given twice ends with the later
        // value. A refused value returns before replace_file, even when earlier pairs were already
        // applied in memory.
        if (!settings::apply_line(c, lines[i], sets[i].second)) {
            std::cerr << "tarnovit-settings: " << sets[i].first << " does not take \"" << sets[i].second << "\"\n";
            return 2;
        }
    }
    if (list) {
        for (int line = 2; line <= kSettingsLines; ++line) {
            const FieldInfo& f = *settings_lines()[line];
            std::cout << line << '\t' << f.name << '\t' << settings::line_text(c.state(), line) << '\t' << f.meaning
                      << '\t' << f.unit << '\n';
        }
        // --list alone only reads, and for a missing FILE it prints the starting values without
        // creating it. With pairs it goes on to write the file as well.
        if (sets.empty()) return 0;
    }
    int bad_line = 0;
    // Each field occupies one line, so a value with a line break would shift all the fields after
    // it. file_text then gives no text and sets bad_line, which is used to name the field.
    const auto text = settings::file_text(c.state(), bad_line);
    if (!text) {
        std::cerr << "tarnovit-settings: " << settings_lines()[bad_line]->name << " holds a line break\n";
        return 2;
    }
    // Fails when a character has no place in the code page: é, for example, does not exist in
    // WINDOWS-1251. Encoding in full first means a bad character is found before the file is
    // touched.
    const auto bytes = settings::encode(*text, codepage);
    if (!bytes) {
        std::cerr << "tarnovit-settings: a value cannot be written in code page " << codepage << "\n";
        return 2;
    }
    settings::PosixFileOps ops;
    // The failure carries the step that failed and its error number, so the message does not
    // depend on errno, which later calls may have changed. This is status 1, a file problem,
    // unlike the status 2 for bad values above.
    if (const auto failure = settings::replace_file(ops, path, *bytes)) {
        std::cerr << "tarnovit-settings: " << path << ": " << failure->step << ": " << std::strerror(failure->err) << "\n";
        return 1;
    }
    return 0;
}
