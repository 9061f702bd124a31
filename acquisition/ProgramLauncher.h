#pragma once
// Starting the outside logger's program when the watchdog asks for it.

#include <string>

namespace tarnovit::acquisition {

class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;

    // Starts the program at `path` without waiting for it. Returns false when it cannot be
    // started; `error` then holds an operator description naming the path and the reason.
    virtual bool launch(const std::string& path, std::string& error) = 0;
};

} // namespace tarnovit::acquisition
