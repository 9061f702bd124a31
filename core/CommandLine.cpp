/*
 * Turns a program's arguments into handler calls and builds the option rows of its help, both from
 * one table of options. The parse finds an argument's option, settles its value and passes that to
 * the handler, which reports refusal by returning a text. The ready-made handlers write through
 * references, so their targets must outlive the table. A failure comes back as data that the
 * caller can word itself or pass to the English wording at the end.
 */
#include "core/CommandLine.h"

#include <cstdio>

namespace tarnovit::cli {
namespace {

// Columns a UTF-8 text takes on a terminal: one per character (the help is Latin and Cyrillic).
std::size_t width(const std::string& text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "мс" is four bytes but
    // counts 2.
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

const Option* find(const Table& table, const std::string& name) {
    for (const Option& o : table.options) {
        if (o.name.empty()) continue;
        if (o.name == name) return &o;
        // Short options match only as exactly two characters, so neither "-hv" nor "-x=5" finds
        // one.
        if (o.short_name && name.size() == 2 && name[0] == '-' && name[1] == o.short_name) return &o;
    }
    return nullptr;
}

// A lone "-" is a positional argument, while "-5" counts as an option.
bool is_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

} // namespace

Parsed parse(const Table& table, const std::vector<std::string>& args) {
    Parsed out;
    const auto fail = [&out](Problem problem, std::string option, const std::string& arg, std::string why = {}) {
        out.error = Error{problem, std::move(option), arg, std::move(why)};
        return out;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!is_option(arg)) {
            if (!table.positionals) return fail(Problem::unknown, arg, arg);
            out.positionals.push_back(arg);
            continue;
        }
        if (arg == "--" && table.positionals) {
            out.positionals.insert(out.positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // The split is at the first '=': "--log=a=b" gives the value "a=b", and "--log=" gives an
        // empty value, which is not a missing one.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const Option* option = find(table, name);
        if (!option) return fail(Problem::unknown, name, arg);
        if (option->arg.empty()) {
            if (value) return fail(Problem::value_not_taken, option->name, arg);
        } else if (!value) {
            if (i + 1 >= args.size()) return fail(Problem::no_value, option->name, arg);
            // The next argument is consumed even when it starts with a dash: "--log --help" stores
            // "--help".
            value = args[++i];
        }
        if (value && value->empty() && !table.empty_values) return fail(Problem::empty_value, option->name, arg);
        if (option->take) {
            if (std::string why = option->take(value.value_or("")); !why.empty())
                return fail(Problem::bad_value, option->name, arg, std::move(why));
        }
        // Checked after the handler, so a refused value is still reported.
        if (option->ends) break;
    }
    return out;
}

std::string help_rows(const Table& table) {
    const std::string indent(table.column, ' ');
    std::string out;
    for (const Option& o : table.options) {
        if (o.name.empty() && o.label.empty()) {
            out += o.help + "\n";  // a heading, a blank line, text as it stands
            continue;
        }
        if (o.help.empty() && o.label.empty()) continue;  // another row tells of it
        const std::string label = !o.label.empty() ? o.label : o.name + (o.arg.empty() ? "" : " " + o.arg);
        std::string row = "  " + label;
        std::string text = o.help;
        if (text.rfind('\n', 0) == 0) {
            row += "\n" + indent;
            text.erase(0, 1);
        } else if (!text.empty()) {
            // With column 22 and gap 2, a row 12 wide gets 10 blanks; one 21 wide gets 2, and its
            // text starts past the column.
            const std::size_t used = width(row);
            row += std::string(used + table.gap <= table.column ? table.column - used : table.gap, ' ');
        }
        for (const char c : text) {
            row += c;
            if (c == '\n') row += indent;
        }
        out += row + "\n";
    }
    return out;
}

Handler set(bool& target, bool to) {
    return [&target, to](const std::string&) {
        target = to;
        return std::string();
    };
}

Handler keep(std::string& target) {
    return [&target](const std::string& value) {
        target = value;
        return std::string();
    };
}

std::vector<Option> help_and_version(bool& help, bool& version) {
    // The second option has neither label nor help, so the help shows one row while the parse
    // knows both.
    return {Option("--help", "", "", set(help)).short_form('h').labelled("--help, --version").ending(),
            Option("--version", "", "", set(version)).ending()};
}

bool answered_help_or_version(bool help, bool version, const std::string& usage, const std::string& version_line) {
    if (!help && !version) return false;
    std::fputs((help ? usage : version_line + "\n").c_str(), stdout);
    return true;
}

std::string english(const Error& e) {
    switch (e.problem) {
    case Problem::unknown: return "unknown option " + e.arg;
    case Problem::no_value: return e.option + " needs a value";
    case Problem::empty_value: return e.option + " needs a value that is not empty";
    case Problem::value_not_taken: return e.option + " takes no value";
    // The handler's text is returned alone, without the option's name.
    case Problem::bad_value: break;
    }
    return e.why;
}

} // namespace tarnovit::cli
