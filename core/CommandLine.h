#pragma once
// The command lines of our programs: each declares its options once, as a table, and the parse,
// the usage errors and the option rows of --help all come from that table.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnovit::cli {

// Takes an option's value (a flag's is empty); returns an empty string when it is taken, else
// why not, in the program's own words.
using Handler = std::function<std::string(const std::string& value)>;

struct Option {
    Option(std::string name, std::string arg, std::string help, Handler take)
        : name(std::move(name)), arg(std::move(arg)), help(std::move(help)), take(std::move(take)) {}
    // A row of the help that is no option: a heading, a blank line, text as it stands.
    static Option text(std::string line) { return Option({}, {}, std::move(line), {}); }
    // A row for another form of the option above it.
    static Option form(std::string label, std::string help) { return Option({}, {}, std::move(help), {}).labelled(std::move(label)); }

    Option& short_form(char c) { short_name = c; return *this; }
    Option& labelled(std::string text) { label = std::move(text); return *this; }
    Option& ending() { ends = true; return *this; }

    std::string name;     // "--log"; empty: a row of the help only
    std::string arg;      // the value as the help names it ("PATH"); empty: a flag
    // The text of the help row after its label; further lines start at the table's column, a
    // text that starts with a line break begins under the label. Empty, with no label either:
    // the option is described in another row.
    std::string help;
    Handler take;
    char short_name = 0;  // 'h' for -h
    std::string label;    // the row's label when it is not "name arg" ("--help, --version")
    bool ends = false;    // the parse stops after it: what comes later is not looked at
};

struct Table {
    std::vector<Option> options;
    std::size_t column = 22;     // where the help texts start
    std::size_t gap = 2;         // blanks after a label that reaches the column
    bool positionals = false;    // arguments that are not options are taken (else: unknown)
    bool empty_values = true;    // an empty value is handed to the option (else: an error)
};

enum class Problem {
    unknown,          // no such option, or an argument where the program takes none
    no_value,         // the option's value is missing
    empty_value,      // the value is empty and the table takes none
    value_not_taken,  // a flag given as --flag=VALUE
    bad_value,        // the handler refused the value: `why` says why
};

struct Error {
    Problem problem;
    std::string option;  // the option's name as declared, or the argument itself when unknown
    std::string arg;     // the argument as given
    std::string why;     // the handler's words for a bad value
};

struct Parsed {
    std::vector<std::string> positionals;
    std::optional<Error> error;
};

// Options as --name VALUE, --name=VALUE, -x [VALUE]; "--" ends the options where the table takes
// other arguments. Handlers run in the order of the arguments; the first error ends the parse.
Parsed parse(const Table& table, const std::vector<std::string>& args);

// The option rows of --help, one per option or row, each ending with a line break.
std::string help_rows(const Table& table);

// Handlers for the common cases: a flag sets `target` to `to`, a value is kept as given.
Handler set(bool& target, bool to = true);
Handler keep(std::string& target);

// --help (also -h) and --version in one row, "--help, --version"; each ends the parse.
std::vector<Option> help_and_version(bool& help, bool& version);

// Prints the usage for --help, else the version line for --version, on standard output; false
// when neither was asked.
bool answered_help_or_version(bool help, bool version, const std::string& usage, const std::string& version_line);

// The problem in plain English: "unknown option --x", "--log needs a value", ...
std::string english(const Error& error);

} // namespace tarnovit::cli
