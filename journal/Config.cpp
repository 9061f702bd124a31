/*
 * Turns the [journal] settings into the options the journal is written with. Each value starts
 * from the default in a fresh JournalConfig and is replaced by the one from the settings. The
 * directory and the two numbers are then checked, and one that is refused falls back and adds a
 * message to `problems`.
 */
#include "journal/Config.h"

namespace tarnovit::journal {

bool inside_working_directory(const std::string& dir) {
    if (dir.empty() || dir.front() == '/') return false;
    std::size_t start = 0;
    while (start <= dir.size()) {
        std::size_t end = dir.find('/', start);
        if (end == std::string::npos) end = dir.size();
        // Whole components are compared: "a/../b" is refused at start 2, while "a..b" passes.
        if (dir.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

JournalConfig journal_config(const settings::TarnovitConf& conf, std::vector<std::string>& problems) {
    JournalConfig out;
    out.enabled = conf.get_bool("journal.enabled", out.enabled, problems);
    out.writer.dir = conf.get_or("journal.dir", out.writer.dir);
    if (out.writer.dir.empty()) {
        problems.push_back("tarnovit.conf: journal.dir пуст, журнал пишется в каталог journal");
        out.writer.dir = "journal";
    } else if (!inside_working_directory(out.writer.dir)) {
        // The journal removes old files where it writes: never anywhere but under the working
        // directory.
        problems.push_back("tarnovit.conf: journal.dir \"" + out.writer.dir +
                           "\" вне рабочего каталога, журнал пишется в каталог journal");
        out.writer.dir = "journal";
    }
    // The range is checked on the long long, before narrowing: sync_seconds = 4000 exceeds 3600,
    // so it is reported and the fallback stays. Both ends of the range are accepted.
    auto ranged = [&](const char* key, int fallback, int max) {
        const long long v = conf.get_int(key, fallback, problems);
        if (v < 0 || v > max) {
            problems.push_back(std::string("tarnovit.conf: ") + key + " = " + std::to_string(v) + " вне диапазона 0.." +
                               std::to_string(max) + ", взято " + std::to_string(fallback));
            return fallback;
        }
        return static_cast<int>(v);
    };
    out.writer.sync_seconds = ranged("journal.sync_seconds", out.writer.sync_seconds, 3600);
    out.writer.keep_days = ranged("journal.keep_days", out.writer.keep_days, 36500);
    return out;
}

} // namespace tarnovit::journal
