// The scenario parser and the check of the names on any text: each accepts or reports a line,
// never crashes.
#include "tools/script/ScriptRunner.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<tarnovit::script::Command> commands;
    std::string error;
    if (!tarnovit::script::parse_scenario(text, commands, error) && error.rfind("line ", 0) != 0) std::abort();
    for (const auto& c : commands) (void)tarnovit::script::json_string(c.name + c.body);
    if (!tarnovit::script::check_scenario(commands, error) && error.rfind("line ", 0) != 0) std::abort();
    return 0;
}
