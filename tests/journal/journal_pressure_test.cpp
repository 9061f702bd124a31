// The journal records the take-off thresholds as compared: with the pressure correction on,
// moved by the air's pressure (the chart draws them from these records), and the fallback's note.
#include "journal/Reader.h"
#include "journal/Recorder.h"
#include "journal/Writer.h"
#include "tests/support/Harness.h"
#include "tests/support/JournalRig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tarnovit;
using namespace tarnovit::journal;
using tarnovit::test::Harness;

TEST(JournalRecorder, ThresholdsAsComparedUnderThePressureCorrection) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "correction on" : "correction off");
        Harness h;
        h.c->services().pressure.enabled = on;
        test::JournalRig journal(h, 1797919836123);
        const Writer& writer = journal.writer;

        h.log_raw(test::log_line("12:00:01", {"78.0", "76.0", "", "", ""}) + "    1002.0\r\n");
        h.started();
        h.tick();
        h.log_raw(test::log_line("12:00:02", {"78.0", "76.0", "", "", ""}) + "\r\n");  // no pressure
        h.tick();
        std::ifstream in(writer.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const ReadResult r = read_text(text.str());
        std::vector<Record> ticks;
        int notes = 0;
        for (const Record& rec : r.records) {
            if (!rec.event) ticks.push_back(rec);
            notes += rec.event && rec.rule == "pressure";
        }
        ASSERT_GE(ticks.size(), 2u);
        // 88.0 and 77.0 set at 1013.25 hPa; at 1002 hPa 0.3 lower; without a pressure as stored.
        EXPECT_EQ(ticks[ticks.size() - 2].thresholds[0], on ? "87.7" : "88");
        EXPECT_EQ(ticks[ticks.size() - 2].thresholds[1], on ? "76.7" : "77");
        EXPECT_EQ(ticks.back().thresholds[1], "77");
        EXPECT_EQ(ticks.back().thresholds[2], "88");
        EXPECT_EQ(notes, on ? 1 : 0);
    }
}
