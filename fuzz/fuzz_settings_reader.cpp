// The settings file readers on any bytes: the load and the re-read apply what converts, keep
// every scale in its range, and the next save writes a whole 110-line file. The file lives in an
// in-memory file layer, so that a run costs the readers' work and not the disk's.
#include "core/Clock.h"
#include "core/Controller.h"
#include "settings/MemoryFileOps.h"
#include "settings/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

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
    const std::string path = "zuduzad.log";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Either decimal separator, chosen by the input's length so that both are met without
    // running every input twice.
    {
        const char sep = size % 2 ? ',' : '.';
        tarnovit::settings::MemoryFileOps files;
        files.files[path] = bytes;
        tarnovit::SimClock clock;
        tarnovit::ControllerServices svc;
        svc.clock = &clock;
        svc.user = ::geteuid();
        svc.decimal_sep = sep;
        svc.settings_path = path;
        svc.settings_file_ops = &files;
        tarnovit::Controller c(svc);
        c.create();  // the load reads the file
        check_scales(c.state());
        files.files[path] = " 1 \r\n" + bytes;  // the same lines as an outside edit, one line later
        (void)tarnovit::settings::settings_reread(c);
        check_scales(c.state());

        tarnovit::settings::settings_save(c);
        const std::string& saved = files.files[path];
        std::size_t lines = 0;
        for (std::size_t p = saved.find("\r\n"); p != std::string::npos; p = saved.find("\r\n", p + 2)) ++lines;
        // A field holding text the code page cannot hold is a save error that keeps the old file;
        // otherwise the file is whole.
        if (lines != 110 && c.state().News.find("сохран") == std::string::npos) std::abort();
        // Every file the readers and the save opened is closed again, and no temporary is left:
        // besides the settings file only the copies a damaged load keeps beside it.
        if (files.open_count() != 0) std::abort();
        for (const auto& [name, text] : files.files)
            if (name != path && name.rfind(path + ".damaged-", 0) != 0) std::abort();
    }
    return 0;
}
