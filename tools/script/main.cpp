// tarnovit-script: runs a scenario file against the controller in simulated time.
#include "tools/script/ScriptRunner.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const std::string kUsage = std::string(
    "Usage: tarnovit-script [--keep] [--codepage CP] [--conf SECTION.KEY=VALUE]... FILE\n"
    "Runs the scenario FILE against a fresh controller in simulated time and prints a trace,\n"
    "one JSON object a line, on standard output.\n"
    "  --keep          keep the temporary working directory (its path is printed on stderr)\n"
    "  --codepage CP   code page of the settings file (default WINDOWS-1251)\n"
    "  --conf SECTION.KEY=VALUE\n"
    "                  a tarnovit.conf value before the first command (as `conf SECTION.KEY VALUE`)\n"
    "  --help, --version\n"
    "FILE is taken from the current directory; paths inside the scenario (file, log, LogPath(1))\n"
    "are relative to the run's fresh temporary working directory.\n"
    "Every control, scale, text field and field the scenario names is checked before anything\n"
    "runs. Commands (one a line, # starts a comment):\n") +
    tarnovit::script::commands_help() +
    "Exit status: 0 every expect held, 1 an expect failed, 2 the file cannot be read or parsed,\n"
    "names what does not exist (or a bad command line).\n";

} // namespace

int main(int argc, char** argv) {
    tarnovit::script::RunOptions options;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "tarnovit-script " TARNOVIT_VERSION "\n";
            return 0;
        } else if (a == "--keep") {
            options.keep_dir = true;
        } else if (a == "--codepage" && i + 1 < argc) {
            options.codepage = argv[++i];
        } else if (a == "--conf" && i + 1 < argc) {
            std::string kv = argv[++i];
            auto eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::cerr << "tarnovit-script: --conf takes SECTION.KEY=VALUE\n";
                return 2;
            }
            options.conf.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "tarnovit-script: unknown option " << a << "\n" << kUsage;
            return 2;
        } else if (path.empty()) {
            path = a;
        } else {
            std::cerr << "tarnovit-script: one scenario file only\n";
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::cerr << "tarnovit-script: " << path << " is a directory\n";
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        std::cerr << "tarnovit-script: cannot read " << path << "\n";
        return 2;
    }
    std::vector<tarnovit::script::Command> commands;
    std::string error;
    if (!tarnovit::script::parse_scenario(text.str(), commands, error)) {
        std::cerr << path << ": " << error << "\n";
        return 2;
    }
    int rc = 0;
    try {
        rc = tarnovit::script::run_scenario(commands, std::cout, error, options);
    } catch (const std::exception& e) {
        std::cerr << path << ": " << e.what() << "\n";
        return 2;
    }
    if (rc != 0) std::cerr << path << ": " << error << "\n";
    return rc;
}
