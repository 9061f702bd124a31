#pragma once
// The events from around the controller: the run journal and the --trace file that stop
// writing. Each failure is raised once per change, as their writers tell it.

#include "notify/EventDetector.h"

#include <functional>
#include <string>

namespace tarnovit::journal {
class Writer;
}

namespace tarnovit::notify {

// `also` receives the same text first (the program writes it to stderr).
void watch_journal(journal::Writer& writer, EventDetector& detector, std::function<void(const std::string&)> also);
// For a writer that tells its failure through a text callback (the trace file).
std::function<void(const std::string&)> trace_failures(EventDetector& detector);

} // namespace tarnovit::notify
