// The reading checks' notes reach the run journal: a jump and a stuck row are records of their
// own, and the news the journal keeps is the news the checks leave alone.
#include "journal/Reader.h"
#include "journal/Recorder.h"
#include "journal/Writer.h"
#include "tests/support/Harness.h"
#include "tests/support/JournalRig.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::Harness;

TEST(ReadingChecksJournal, AJumpAndAStuckPackingAreRecordsOfTheJournal) {
    Harness h;
    h.c->services().readings.stuck_minutes = 0.1;  // three 2 s ticks
    std::string path;
    {
        test::JournalRig journal(h, 1797919836123, 0, {"journal", 0, 0});

        h.log({"78.0", "76.0"});
        h.started();
        h.tick();
        h.log({"86.5", "76.0"});  // +8.5: no jump
        h.tick();
        h.log({"62.0", "76.0"});  // -24.5 within one tick
        h.tick();
        h.log({"62.5", "76.0"});  // the packing has not moved for 6 s while the dephlegmator did
        h.tick();
        h.log({"62.7", "76.0"});
        h.tick();
        path = journal.path();
    }
    std::string error;
    const journal::ReadResult r = journal::read_file(path, error);
    ASSERT_TRUE(error.empty()) << error;
    int jumps = 0, stuck = 0;
    for (const journal::Record& rec : r.records) {
        if (rec.rule == "reading_jump") {
            ++jumps;
            EXPECT_EQ(rec.reason, "дефлегматор: скачок 86.5 -> 62 за один такт (больше 20)");
            EXPECT_EQ(rec.readings[0], "62.0");
            EXPECT_EQ(rec.news, "Дефлегматор в норме");  // the news is the take-off step's own
        }
        if (rec.rule == "reading_stuck") {
            ++stuck;
            EXPECT_EQ(rec.reason, "Показание не меняется 0.1 мин: насадка 76.0");
        }
    }
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(stuck, 1);
}
