// The logger's take-over reads two outside texts: the pid file (anyone who can write the
// directory can plant one) and /proc/locks. Neither may crash it, and a pid taken from the pid
// file is one that may be signalled at all: at least 2, never our own.
#include "tools/logger/Replace.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovit::logger;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const pid_t pid = pid_from_text(text, 1234, error);
    if (pid != 0 && (pid < 2 || pid == 1234)) std::abort();
    if (pid == 0 && error.empty()) std::abort();
    (void)holds_flock(text, 1234, 0x801, 5678);
    return 0;
}
