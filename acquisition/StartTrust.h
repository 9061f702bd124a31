#pragma once
// Whether the watchdog may run the program the settings file names. The settings file names the
// program and the program is what runs, so both are judged as ssh judges its own files: each must
// belong to root or to the user the controller runs as, and neither may be writable by group or
// others. Otherwise anyone who can write one of them chooses what the controller starts, with
// the controller's rights (root, on many column PCs).

#include <string>
#include <sys/types.h>

namespace tarnovit::acquisition {

// Empty when `settings_file`, which names `program`, may be trusted by `user`; else the
// operator's reason, naming the file and what is wrong. A missing settings file names no program
// of its own and is not judged. The program itself is judged by the launcher (PosixLauncher), on
// the descriptor it then runs, so that nothing can be swapped in between.
std::string refused_start(const std::string& settings_file, const std::string& program, uid_t user);

} // namespace tarnovit::acquisition
