#pragma once
// `tarnovit-replay JOURNAL`: a run of the controller's journal replayed, its summary, and how the
// replay's decisions compare with the recorded ones.

#include "tools/replay/Replay.h"

#include <string>

namespace tarnovit::replay {

struct JournalReplayOptions {
    int run = 0;          // 1-based number of the run in the file; 0: the last
    bool actions = false; // print each action as it happens
    std::string plot;     // the plot's file, if any
};

// The exit code: 0 done, 1 the journal does not read or holds no such run, 2 a setting the
// controller does not take.
int replay_journal(const std::string& path, ReplayConfig config, const JournalReplayOptions& options);

} // namespace tarnovit::replay
