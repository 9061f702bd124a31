// tarnovit-script: runs a scenario file against the controller in simulated time.
#include "tools/script/ScriptRunner.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char* kUsage =
    "Usage: tarnovit-script [--keep] [--codepage CP] FILE\n"
    "Runs the scenario FILE against a fresh controller in simulated time and prints a trace,\n"
    "one JSON object a line, on standard output.\n"
    "  --keep          keep the temporary working directory (its path is printed on stderr)\n"
    "  --codepage CP   code page of the settings file (default WINDOWS-1251)\n"
    "  --help, --version\n"
    "FILE is taken from the current directory; paths inside the scenario (file, log, LogPath(1))\n"
    "are relative to the run's fresh temporary working directory.\n"
    "Exit status: 0 every expect held, 1 an expect failed, 2 the file cannot be read or parsed\n"
    "(or a bad command line).\n";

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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "tarnovit-script: cannot read " << path << "\n";
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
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
