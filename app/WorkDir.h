#pragma once
// Where the program works when no --workdir is given: $XDG_DATA_HOME/tarnovit, or
// ~/.local/share/tarnovit, created on first start. The settings file, tarnovit.conf and the run
// journal live there, so starting the program from another directory never scatters them.

#include <string>

namespace tarnovit::app {

// The default working directory from the environment's values (either may be null or empty);
// empty when neither gives an absolute path.
std::string default_workdir(const char* xdg_data_home, const char* home);

// Creates `path` and its missing parents (0700 for what it creates, as for XDG data). False
// with an operator text in `error` when it cannot.
bool make_workdir(const std::string& path, std::string& error);

} // namespace tarnovit::app
