// tarnovit-script: runs a scenario file against the controller in simulated time.
#include "core/CommandLine.h"
#include "tools/script/ScriptRunner.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Turns the command line into RunOptions and one path, reads that file whole, parses it into
// commands and hands them to run_scenario, whose result becomes the exit status. The trace goes to
// standard output and diagnostics go to standard error, so a caller can pipe the trace on its own.
// The usage text is built from the same option table that parses the arguments, so a new option
// needs only one entry.
const char* kAbout =
    "Usage: tarnovit-script [--keep] [--codepage CP] [--conf SECTION.KEY=VALUE]... FILE\n"
    "Runs the scenario FILE against a fresh controller in simulated time and prints a trace,\n"
    "one JSON object a line, on standard output.\n";

// Built at run time because the command list comes from commands_help().
std::string more() {
    return std::string(
               "FILE is taken from the current directory; paths inside the scenario (file, log, LogPath(1))\n"
               "are relative to the run's fresh temporary working directory.\n"
               "Every control, scale, text field and field the scenario names is checked before anything\n"
               "runs. Commands (one a line, # starts a comment):\n") +
           tarnovit::script::commands_help() +
           "Exit status: 0 every expect held, 1 an expect failed, 2 the file cannot be read or parsed,\n"
           "names what does not exist (or a bad command line).\n";
}

// The target the option table writes to. The help and version flags stay outside RunOptions
// because main answers them itself and run_scenario never sees them.
struct CommandLine {
    tarnovit::script::RunOptions options;
    bool help = false, version = false;
};

// The table's --conf handler holds a reference to c, so c must outlive the table and the parse
// that uses it.
tarnovit::cli::Table options_table(CommandLine& c) {
    using tarnovit::cli::Option;
    using tarnovit::cli::set;
    tarnovit::cli::Table t;
    t.column = 18;
    t.positionals = true;
    t.options = {
        Option("--keep", "", "keep the temporary working directory (its path is printed on stderr)", set(c.options.keep_dir)),
        Option("--codepage", "CP", "code page of the settings file (default WINDOWS-1251)", tarnovit::cli::keep(c.options.codepage)),
        Option("--conf", "SECTION.KEY=VALUE", "\na tarnovit.conf value before the first command (as `conf SECTION.KEY VALUE`)",
               [&c](const std::string& kv) {
                   // The split is at the first '=', so "a.b=x=y" sets a.b to "x=y" and "a.b=" sets
                   // it to an empty value, while "=x" is refused for want of a key. A non-empty
                   // return is the error message.
                   const auto eq = kv.find('=');
                   if (eq == std::string::npos || eq == 0) return std::string("--conf takes SECTION.KEY=VALUE");
                   c.options.conf.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
                   return std::string();
               }),
    };
    for (Option& o : tarnovit::cli::help_and_version(c.help, c.version)) t.options.push_back(std::move(o));
    return t;
}

std::string usage() {
    // The table needs somewhere to point even when it only prints its rows; nothing is parsed into
    // this one.
    CommandLine unused;
    return kAbout + tarnovit::cli::help_rows(options_table(unused)) + more();
}

} // namespace

int main(int argc, char** argv) {
    using tarnovit::cli::Problem;
    CommandLine line;
    const tarnovit::cli::Parsed parsed = tarnovit::cli::parse(options_table(line), {argv + 1, argv + argc});
    if (const auto& e = parsed.error) {
        std::cerr << "tarnovit-script: " << tarnovit::cli::english(*e) << "\n";
        // The full usage follows only an unknown option or a missing value; other problems get the
        // one-line message alone.
        if (e->problem == Problem::unknown || e->problem == Problem::no_value) std::cerr << usage();
        return 2;
    }
    // Answered before FILE is required, so --help works without one.
    if (tarnovit::cli::answered_help_or_version(line.help, line.version, usage(), "tarnovit-script " TARNOVIT_VERSION)) return 0;
    if (parsed.positionals.size() > 1) {
        std::cerr << "tarnovit-script: one scenario file only\n";
        return 2;
    }
    const tarnovit::script::RunOptions& options = line.options;
    const std::string path = parsed.positionals.empty() ? std::string() : parsed.positionals.front();
    if (path.empty()) {
        std::cerr << usage();
        return 2;
    }
    std::error_code ec;
    // Opening a directory as a stream can succeed on POSIX and fail only at the read, so it is
    // caught here with a clearer message. With the error_code overload a path that does not exist
    // gives false, not an exception, and is reported by the open below.
    if (std::filesystem::is_directory(path, ec)) {
        std::cerr << "tarnovit-script: " << path << " is a directory\n";
        return 2;
    }
    // FILE must be read before run_scenario, which changes the working directory a relative path
    // depends on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the fail bit on text, not on in, so it passes the check below and goes to
    // the parser as an empty scenario.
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
        // error is reused for the failure text, which the last lines print for both 1 and 2.
        rc = tarnovit::script::run_scenario(commands, std::cout, error, options);
    } catch (const std::exception& e) {
        std::cerr << path << ": " << e.what() << "\n";
        return 2;
    }
    if (rc != 0) std::cerr << path << ": " << error << "\n";
    return rc;
}
