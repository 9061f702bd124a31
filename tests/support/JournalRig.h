#pragma once
// A test harness's controller with its journal written as the program writes it: the journal's
// recorder on a wall clock that follows the simulated one (from `wall0_ms`, at `utc_offset_s`),
// a writer into "journal/" of the working directory, and the harness's own recorder still told
// everything. The harness gets its own observer back when the rig goes.

#include "journal/Recorder.h"
#include "journal/Writer.h"
#include "tests/support/Harness.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tarnovit::test {

class JournalRig {
public:
    JournalRig(Harness& h, std::int64_t wall0_ms, int utc_offset_s = 0, journal::WriterOptions options = {"journal", 5, 0})
        : h_(h),
          recorder([&h, wall0_ms, utc_offset_s] { return std::pair<std::int64_t, int>(wall0_ms + h.clock.now_ms(), utc_offset_s); }),
          writer(std::move(options)) {
        recorder.add_sink(&writer);
        both_.add(&h.rec);
        both_.add(&recorder);
        h.c->services().observer = &both_;
        recorder.attach(h.c.get());
    }
    ~JournalRig() { h_.c->services().observer = &h_.rec; }
    JournalRig(const JournalRig&) = delete;
    JournalRig& operator=(const JournalRig&) = delete;

    std::string path() const { return writer.path(); }

private:
    Harness& h_;

public:
    journal::Recorder recorder;
    journal::Writer writer;

private:
    ObserverList both_;
};

} // namespace tarnovit::test
