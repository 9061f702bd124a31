// tarnovit-settings: writes the settings file zuduzad.log from the command line, through the same
// codec the controller uses, so that a script (the demo, an installer) never writes the 110 lines
// by hand: the code page, CR LF, the scale and check-mark forms are the controller's own.

#include "acquisition/ProgramLauncher.h"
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

const char* kUsage =
    "Usage: tarnovit-settings [--codepage CP] [--decimal SEP] [--list] FILE [NAME=VALUE...]\n"
    "Writes the controller's settings file FILE (zuduzad.log): starts from FILE when it exists,\n"
    "else from the first-start defaults, sets each NAME to VALUE and writes all 110 lines in the\n"
    "settings code page with CR LF, through a temporary file and a rename.\n"
    "  NAME       a field by its control name: LogPath(1), Path, V(3), da(1), ps(2), time3, ...\n"
    "  VALUE      as the settings file holds it: True / False for a check mark, a whole number\n"
    "             for a scale, the text itself otherwise\n"
    "  --codepage CP   code page of the file (default WINDOWS-1251)\n"
    "  --decimal SEP   decimal separator of the controller's locale (default .)\n"
    "  --list          print every field of the file: line, name, value\n"
    "  --help, --version\n"
    "FILE and the values are taken as given; relative paths are relative to the current directory.\n"
    "Exit status: 0 written (or listed), 1 the file cannot be read or written, 2 a bad command\n"
    "line, an unknown field or a value the field does not take.\n";

class NoMessages final : public tarnovit::MessageSink {
public:
    void show(const std::string&) override {}
};

class NoLauncher final : public tarnovit::acquisition::ProgramLauncher {
public:
    bool launch(const std::string&, std::string&) override { return false; }
};

} // namespace

int main(int argc, char** argv) {
    using namespace tarnovit;
    std::string codepage = "WINDOWS-1251";
    char sep = '.';
    bool list = false;
    std::string path;
    std::vector<std::pair<std::string, std::string>> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "tarnovit-settings " TARNOVIT_VERSION "\n";
            return 0;
        } else if (a == "--codepage" && i + 1 < argc) {
            codepage = argv[++i];
        } else if (a == "--decimal" && i + 1 < argc && std::strlen(argv[i + 1]) == 1) {
            sep = argv[++i][0];
        } else if (a == "--list") {
            list = true;
        } else if (a.rfind("--", 0) == 0) {
            std::cerr << "tarnovit-settings: unknown option " << a << "\n\n" << kUsage;
            return 2;
        } else if (path.empty()) {
            path = a;
        } else if (const auto eq = a.find('='); eq != std::string::npos && eq > 0) {
            sets.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else {
            std::cerr << "tarnovit-settings: \"" << a << "\" is not NAME=VALUE\n";
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (!settings::codepage_known(codepage)) {
        std::cerr << "tarnovit-settings: unknown code page " << codepage << "\n";
        return 2;
    }
    // Every name is checked before anything is read or written.
    std::vector<int> lines;
    for (const auto& [name, value] : sets) {
        const FieldInfo* f = find_field(name);
        if (!f || f->file_line == 0) {
            std::cerr << "tarnovit-settings: " << name << " is not a field of the settings file\n";
            return 2;
        }
        lines.push_back(f->file_line);
    }

    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        std::cerr << "tarnovit-settings: " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    SimClock clock;
    NoMessages messages;
    NoLauncher launcher;
    ControllerServices svc;
    svc.clock = &clock;
    svc.user = ::geteuid();
    svc.messages = &messages;
    svc.launcher = &launcher;
    svc.decimal_sep = sep;
    svc.settings_codepage = codepage;
    svc.settings_path = exists ? path : std::string();
    Controller c(svc);
    if (exists) {
        // The controller's own load: a file it cannot take over is an error here, not a silent
        // fall back to the defaults that would then overwrite it.
        c.create();
        const std::string& news = c.state().News;
        if (news.find("Файл настроек загружен.") == std::string::npos) {
            std::cerr << "tarnovit-settings: " << path << ":\n" << news << "\n";
            return 1;
        }
    }
    // As the load does: the scales' change events (which save, and move the threshold texts)
    // stay quiet while the values are applied; the file is written once, at the end.
    c.state().V1_Tag = "0";
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (!settings::apply_line(c, lines[i], sets[i].second)) {
            std::cerr << "tarnovit-settings: " << sets[i].first << " does not take \"" << sets[i].second << "\"\n";
            return 2;
        }
    }
    if (list) {
        for (int line = 2; line <= kSettingsLines; ++line)
            std::cout << line << '\t' << settings_lines()[line]->name << '\t'
                      << settings::line_text(c.state(), line) << '\n';
        if (sets.empty()) return 0;
    }
    int bad_line = 0;
    const auto text = settings::file_text(c.state(), bad_line);
    if (!text) {
        std::cerr << "tarnovit-settings: " << settings_lines()[bad_line]->name << " holds a line break\n";
        return 2;
    }
    const auto bytes = settings::encode(*text, codepage);
    if (!bytes) {
        std::cerr << "tarnovit-settings: a value cannot be written in code page " << codepage << "\n";
        return 2;
    }
    settings::PosixFileOps ops;
    if (const auto failure = settings::replace_file(ops, path, *bytes)) {
        std::cerr << "tarnovit-settings: " << path << ": " << failure->step << ": " << std::strerror(failure->err) << "\n";
        return 1;
    }
    return 0;
}
