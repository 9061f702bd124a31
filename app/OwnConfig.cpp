#include "app/OwnConfig.h"

#include <cstdio>
#include <string_view>

namespace tarnovit::app {
namespace {

constexpr std::string_view kPortKeys[] = {"ports.port1", "ports.port2"};

} // namespace

OwnConfig load_own_config(const std::string& path) {
    OwnConfig own;
    std::vector<settings::ConfError> errors;
    own.conf = settings::TarnovitConf::load(path, errors, &own.found, &own.refused);
    if (!own.refused.empty()) own.refused = path + " " + own.refused;
    for (const settings::ConfError& e : errors)
        own.problems.push_back(e.line > 0 ? path + ", строка " + std::to_string(e.line) + ": " + e.text
                                          : path + ": " + e.text);
    // Keys of our own section that nothing reads are most likely typos of the ones that are.
    for (const auto& [key, value] : own.conf.values()) {
        if (key.rfind("ports.", 0) != 0) continue;
        bool known = false;
        for (std::string_view k : kPortKeys) known = known || key == k;
        if (!known) own.problems.push_back(path + ": неизвестный ключ " + key + " (в [ports] есть port1 и port2)");
    }
    return own;
}

void tell_problems(const OwnConfig& own) {
    for (const std::string& p : own.problems) std::fputs(("tarnovit: " + p + "\n").c_str(), stderr);
}

SlotSpec slot_spec(const Options& opt, const OwnConfig& own, int slot) {
    const bool first = slot == 1;
    if (opt.was_given(first ? "--port1" : "--port2")) return {first ? opt.port1 : opt.port2, false};
    if (auto v = own.conf.get(kPortKeys[first ? 0 : 1])) return {*v, true};
    return {first ? opt.port1 : opt.port2, false};
}

} // namespace tarnovit::app
