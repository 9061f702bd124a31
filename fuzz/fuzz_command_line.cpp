// The option table: any command line (arguments split at NUL bytes) parses without a crash, and
// what it reports holds together: a value handed on is the argument's own, an error names an
// argument that was given, the parse goes no further than its first error or ending option.
#include "core/CommandLine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::cli;
    if (size == 0) return 0;
    // The first byte picks the table's rules, the rest are the arguments.
    const unsigned rules = data[0];
    std::vector<std::string> args;
    std::string arg;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    args.push_back(arg);

    std::vector<std::string> values;
    bool ended = false;
    const auto keep = [&](const std::string& v) {
        if (ended) std::abort();  // nothing is handed on after an ending option
        values.push_back(v);
        return v == "bad" ? std::string("refused") : std::string();
    };
    Table t;
    t.positionals = rules & 1;
    t.empty_values = rules & 2;
    t.gap = rules >> 4;
    t.column = rules & 0x0c;
    t.options = {
        Option::text("Heading:"),
        Option("--value", "V", "a value\nsecond line", keep).short_form('v'),
        Option("--flag", "", "", keep).labelled("--flag, --other"),
        Option("--other", "X", "", keep),
        Option("--end", "", "\nunder the label", [&](const std::string& v) {
            keep(v);
            ended = true;
            return std::string();
        }).ending(),
        Option::form("--value ЗНАЧЕНИЕ", "другая форма"),
    };
    const Parsed parsed = parse(t, args);
    (void)help_rows(t);
    for (const std::string& v : values) {
        bool found = v.empty() || v == "bad";
        for (const std::string& a : args)
            if (a == v || (a.size() > v.size() && a.compare(a.size() - v.size(), v.size(), v) == 0)) found = true;
        if (!found) std::abort();  // a value is an argument or the end of one (--name=VALUE)
    }
    if (parsed.error) {
        bool given = false;
        for (const std::string& a : args) given = given || a == parsed.error->arg;
        if (!given) std::abort();
        if ((parsed.error->problem == Problem::bad_value) != !parsed.error->why.empty()) std::abort();
    }
    if (!t.positionals && !parsed.positionals.empty()) std::abort();
    return 0;
}
