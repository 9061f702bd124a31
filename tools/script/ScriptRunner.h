#pragma once
// Runs a scenario against a fresh controller in simulated time and writes a JSON-lines trace.

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace tarnovit::script {

struct Command {
    int line = 0;               // line number in the scenario file
    std::string name;           // "click", "expect", ...
    std::vector<std::string> args;  // unquoted, escapes resolved
    std::string body;           // here-document of `file`, lines joined with "\n"
};

// Parses a scenario; false with `error` ("line N: ...") for a text it cannot parse.
bool parse_scenario(const std::string& text, std::vector<Command>& out, std::string& error);

// Checks every command before anything runs: known controls, scales, text fields and fields,
// well-formed numbers and names. False with `error` ("line N: ...") at the first bad command.
bool check_scenario(const std::vector<Command>& commands, std::string& error);

struct RunOptions {
    std::string codepage = "WINDOWS-1251";
    bool keep_dir = false;       // leave the temporary working directory in place
    // tarnovit.conf values ("section.key", value) set before the first command, as `conf` does.
    std::vector<std::pair<std::string, std::string>> conf;
};

// Runs in a fresh temporary directory that is also the process's working directory while the
// run lasts. Returns 0 when every expect held, 1 at the first failed expect (`failure` says
// which line and both values), 2 for a scenario that `check_scenario` refuses (then nothing
// runs) or a command that cannot run (a file that cannot be written or removed).
int run_scenario(const std::vector<Command>& commands, std::ostream& trace, std::string& failure,
                 const RunOptions& options = {});

// The commands a scenario may use, in the order the help lists them: the name, the usage as
// the help and the docs show it, and what it does (lines joined by "\n").
struct CommandDoc {
    std::string name, usage, help;
};
std::vector<CommandDoc> command_docs();

// The help's list of the commands, one a line, the usage and then what it does.
std::string commands_help();

// JSON string literal of a UTF-8 text.
std::string json_string(const std::string& text);

} // namespace tarnovit::script
