// The settings file readers on any bytes: the load and the re-read apply what converts, keep
// every scale in its range, and the next save writes a whole 110-line file.
#include "core/Clock.h"
#include "core/Controller.h"
#include "settings/Settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The settings file in a scratch directory of its own, by absolute path: the fuzzer's corpus
// directories are relative to the working directory, which must stay as it is.
const std::string& settings_path() {
    static const std::string path = [] {
        char t[] = "/tmp/tarnovit-fuzz-settings-XXXXXX";
        if (!::mkdtemp(t)) std::abort();
        return std::string(t) + "/zuduzad.log";
    }();
    return path;
}

void check_scales(const tarnovit::ControllerState& s) {
    for (int i = 1; i <= 5; ++i)
        if (!s.V[i].in_range(s.V[i].value)) std::abort();
    if (!s.hot.in_range(s.hot.value) || !s.Interval.in_range(s.Interval.value) ||
        !s.dopusk.in_range(s.dopusk.value))
        std::abort();
    for (int v : {s.Ch_log, s.Ch_pulse, s.wait_ch})
        if (v < 0 || v > 2) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = settings_path();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (char sep : {'.', ','}) {
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << bytes;
        }
        tarnovit::SimClock clock;
        tarnovit::ControllerServices svc;
        svc.clock = &clock;
        svc.decimal_sep = sep;
        svc.settings_path = path;
        tarnovit::Controller c(svc);
        c.create();  // the load reads the file
        check_scales(c.state());
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << " 1 \r\n" << bytes;  // the same lines as an outside edit, one line later
        }
        (void)tarnovit::settings::settings_reread(c);
        check_scales(c.state());

        tarnovit::settings::settings_save(c);
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string saved = ss.str();
        std::size_t lines = 0;
        for (std::size_t p = saved.find("\r\n"); p != std::string::npos; p = saved.find("\r\n", p + 2)) ++lines;
        // A field holding text the code page cannot hold is a save error that keeps the old file;
        // otherwise the file is whole.
        if (lines != 110 && c.state().News.find("сохран") == std::string::npos) std::abort();
    }
    return 0;
}
