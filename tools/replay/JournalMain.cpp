/*
 * Replays one run out of a journal and prints what came of it: the recorded inputs drive a
 * controller, and its decisions are then set against those the journal holds. The chosen run goes
 * into a JournalReplay, which writes out the run's settings, adjusts the config and supplies
 * run_replay with lines, events and an observer. Settings and configure must come before the run;
 * the summary and the comparison read what it left behind.
 */
#include "tools/replay/JournalMain.h"

#include "tools/replay/JournalReplay.h"
#include "tools/replay/ReplayOutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace tarnovit::replay {

int replay_journal(const std::string& path, ReplayConfig config, const JournalReplayOptions& options) {
    std::vector<JournalRun> runs;
    std::string error;
    if (!read_journal_runs(path, runs, error)) {
        std::cerr << "tarnovit-replay: журнал \"" << path << "\": " << error << "\n";
        return 1;
    }
    // read_journal_runs succeeds only with at least one run, so 0 has a last run to stand for;
    // with three runs, 0 and 3 both pick index 2.
    if (options.run < 0 || options.run > static_cast<int>(runs.size())) {
        std::cerr << "tarnovit-replay: в журнале \"" << path << "\" прогонов " << runs.size() << ", прогона "
                  << options.run << " нет\n";
        return 1;
    }
    const JournalRun& run = runs[options.run == 0 ? runs.size() - 1 : static_cast<std::size_t>(options.run - 1)];
    // The replay keeps a reference to the run, so runs must not change while it is in use.
    JournalReplay replay(run);

    // The run's settings file in a directory of the replay's own, removed on the way out.
    std::string dir = (std::filesystem::temp_directory_path() / "tarnovit-journal-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::cerr << "tarnovit-replay: временный каталог: " << std::strerror(errno) << "\n";
        return 1;
    }
    // Set up once the directory exists, so that each return below removes it; the error_code
    // overload keeps a failed removal from throwing out of the destructor.
    struct Remove {
        std::string dir;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove{dir};
    // Noted before settings_file is filled in: afterwards a file the caller gave could not be told
    // from the run's own.
    const bool own_settings = config.settings_file.empty();
    if (own_settings) {
        bool found = false;
        if (!replay.write_settings(dir + "/zuduzad.log", found, error)) {
            std::cerr << "tarnovit-replay: журнал \"" << path << "\": " << error << "\n";
            return 1;
        }
        if (found) config.settings_file = dir + "/zuduzad.log";
    }
    replay.configure(config);
    if (options.actions)
        config.on_action = [](const Action& x) {
            std::cout << format_log_time(x.log_ms) << '\t' << x.rule << '\t' << x.reason << '\n';
        };

    std::cout << "Журнал: " << path << ", прогонов " << runs.size() << ", прогон "
              << (options.run == 0 ? runs.size() : static_cast<std::size_t>(options.run)) << " с "
              << format_log_time(run.log_origin_ms) << "\n";
    if (run.ticks_unread > 0)
        std::cout << "Тактов, в которых лог не читался: " << run.ticks_unread
                  << " (в прогоне они читают строку такта перед ними)\n";
    ReplaySummary summary;
    if (!run_replay(replay.source(), config, summary, error, {}, 0, replay.observer(),
                    [&](const Controller& c, std::int64_t) { replay.attach(c); })) {
        std::cerr << "tarnovit-replay: " << error << "\n";
        return 2;
    }
    // The settings and the mode as the journal had them, not the replay's temporary copy.
    ReplayConfig shown = config;
    if (own_settings) shown.settings_file = config.settings_file.empty() ? "" : "из журнала";
    shown.mode = "как в журнале";
    print_summary(std::cout, path, shown, summary);
    print_journal_comparison(std::cout, replay.recorded(), replay.replayed());
    // The summary and the comparison are already printed when a failed plot turns the exit code to
    // 1.
    if (!options.plot.empty() && !write_plot(options.plot, summary, error)) {
        std::cerr << "tarnovit-replay: график \"" << options.plot << "\": " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace tarnovit::replay
