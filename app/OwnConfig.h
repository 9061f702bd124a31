#pragma once
// tarnovit.conf in the working directory: our own settings beside zuduzad.log, read once at
// start. Each feature reads its own section; the command line overrides the file. Problems of
// the file are told on stderr and never end the program: a typo must not keep a column's
// controller from starting.

#include "app/Options.h"
#include "settings/TarnovitConf.h"

#include <string>
#include <vector>

namespace tarnovit::app {

struct OwnConfig {
    settings::TarnovitConf conf;
    bool found = false;
    std::vector<std::string> problems;  // operator texts naming the file and the line
    // Why the file was not read at all (another user can write it, say); empty when it was.
    // Nothing it names is used, and the system is not started while it stands.
    std::string refused;
};

OwnConfig load_own_config(const std::string& path = settings::TarnovitConf::kFileName);

// Each problem on its own line of stderr, after "tarnovit: ".
void tell_problems(const OwnConfig& own);

// What fills an output slot (1 or 2): the command line's --portN, else "[ports] portN" of the
// file, else the default. `from_file` says the spec came from the file, so that a bad one is the
// slot's failure rather than a usage error.
struct SlotSpec {
    std::string spec;
    bool from_file = false;
};
SlotSpec slot_spec(const Options& opt, const OwnConfig& own, int slot);

} // namespace tarnovit::app
