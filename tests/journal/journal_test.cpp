// The run journal: its lines, the writer on real files (daily files, removal, flushes, a power
// loss at every byte of a line) and the recorder against the controller's own trace.
#include "journal/Columns.h"
#include "journal/Config.h"
#include "journal/Reader.h"
#include "journal/Record.h"
#include "journal/Recorder.h"
#include "journal/Writer.h"
#include "tests/support/Harness.h"
#include "tests/support/JournalRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tarnovit;
using namespace tarnovit::journal;
using tarnovit::test::Harness;
using tarnovit::test::TempDir;

namespace {

// 24 * 3600 * 1000 ms. The writer tests add and subtract it to move a record to another daily
// file.
constexpr std::int64_t kDay = 86400000;
// 2026-12-22T06:10:36.123Z
constexpr std::int64_t kNoon = 1797919836123;

// Builds an event record with all the fields that the round trip compares. The third reading is
// left empty and the fifth is negative, so an empty field and a minus sign pass through the format
// as well.
Record sample(std::int64_t wall_ms, std::int64_t mono, std::string reason = "насадка 78.6 > 78.4: клапан закрыт") {
    Record r;
    r.wall_ms = wall_ms;
    r.utc_offset_s = 3 * 3600;
    r.mono_ms = mono;
    r.event = true;
    r.readings = {"78.6", "77.1", "", "25", "-3.5"};
    r.thresholds = {"88", "78.4", "90", "88", "40"};
    r.port = 6;
    r.valve = "closed";
    r.rule = "valve_close";
    r.reason = std::move(reason);
    r.news = "Дефлегматор в норме";
    return r;
}

// Binary mode keeps the bytes as they are on disk, since the tests below compute offsets and cuts
// from them. A file that can't be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

TEST(JournalLine, RoundTripsTextsThatNeedQuotingAndRejectsDamage) {
    const char* reasons[] = {"plain", "a, b", "say \"no\"", "two\r\nlines", "", ",\"", "кириллица, \"кавычки\""};
    for (const char* reason : reasons) {
        Record r = sample(kNoon, 123456, reason);
        const std::string line = format_line(r);
        ASSERT_EQ(line.back(), '\n');
        // The only LF is the one that ends the line. A line break let through from the reason
        // would split one record in two for a reader that goes by lines.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << reason;
        auto back = parse_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back) << line;
        std::string expected = reason;
        // CR and LF are each replaced by a space, not joined into one: "two\r\nlines" comes back
        // with two spaces between the words.
        for (char& ch : expected)
            if (ch == '\r' || ch == '\n') ch = ' ';
        r.reason = expected;
        EXPECT_EQ(*back, r) << line;
    }
    const std::string good = format_line(sample(kNoon, 1));
    std::string flipped = good;
    // A single changed bit must get the line refused, even where the result still looks like text.
    // A run of zero bytes of the same length and the header line are no records either.
    flipped[40] ^= 1;
    EXPECT_FALSE(parse_line(flipped.substr(0, flipped.size() - 1)));
    EXPECT_FALSE(parse_line(std::string(good.size() - 1, '\0')));
    EXPECT_FALSE(parse_line(header_line()));
    // 06:10:36 UTC plus 3 h is 09:10:36. Minus 5:30 it is 00:40:36, where the sign covers the
    // minutes too. Parsing takes the offset off again and returns the same UTC instant.
    EXPECT_EQ(format_time(kNoon, 3 * 3600), "2026-12-22T09:10:36.123+03:00");
    EXPECT_EQ(format_time(kNoon, -(5 * 3600 + 1800)), "2026-12-22T00:40:36.123-05:30");
    EXPECT_EQ(parse_time("2026-12-22T00:40:36.123-05:30")->first, kNoon);
}

TEST(JournalWriter, PowerLossAtEveryByteLeavesWholeLinesAndTheNextStartGoesOn) {
    TempDir dir;
    std::string path;
    {
        Writer w({"journal", 5, 0});
        for (int i = 0; i < 3; ++i) w.put(sample(kNoon + i * 1000, i * 1000, "причина " + std::to_string(i)));
        // Taken inside the scope because the path is needed after the writer is gone; the file is
        // read and cut only once the writer has been destroyed.
        path = w.path();
        EXPECT_TRUE(w.error().empty()) << w.error();
    }
    const std::string whole = slurp(path);
    const std::size_t header = header_line().size();
    ASSERT_EQ(whole.substr(0, header), header_line());
    // The search starts before the final LF, so it finds the one that ends the second record. In
    // "a\nb\nc\n" (6 bytes) it starts at 4, finds 3 and gives 4, the place of "c".
    const std::size_t last_start = whole.rfind('\n', whole.size() - 2) + 1;
    // Cut at every byte of the last line: what the reader gets is the two whole lines before it.
    for (std::size_t cut = last_start; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        ReadResult r = read_text(std::string_view(whole).substr(0, cut));
        const bool at_end = cut == whole.size();
        EXPECT_EQ(r.records.size(), at_end ? 3u : 2u);
        // A cut exactly at the line's start leaves a file that ends in LF, so nothing is torn. One
        // byte further there is a torn tail, which is reported on its own and not counted as a bad
        // line.
        EXPECT_EQ(r.torn_tail, cut != last_start && !at_end);
        EXPECT_EQ(r.bad_lines, 0);
        if (cut == last_start || at_end) continue;
        // The program starts again on the torn file: the torn piece stays a line of its own.
        std::filesystem::resize_file(path, cut);
        {
            // The new record falls on the same day, so the second writer goes on in the torn file.
            // It has to end the torn piece first, or its own record would be glued to it and lost.
            Writer again({"journal", 5, 0});
            again.put(sample(kNoon + 5000, 5000, "после сбоя"));
        }
        // Cut only before its LF, the last line was whole: it is ended and kept.
        const bool only_lf_lost = cut + 1 == whole.size();
        ReadResult after = read_text(slurp(path));
        // Two whole lines and the new one make 3, with the torn piece as one bad line. If just the
        // LF was lost, the third record counts again: 4 and no bad line.
        ASSERT_EQ(after.records.size(), only_lf_lost ? 4u : 3u) << slurp(path);
        EXPECT_EQ(after.records.back().reason, "после сбоя");
        EXPECT_EQ(after.bad_lines, only_lf_lost ? 0 : 1);
        EXPECT_FALSE(after.torn_tail);
        // The next round cuts the same file one byte later, so it needs the original bytes back.
        // The temporary stream is closed at the end of this statement, before the file is touched
        // again.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
    }
}

TEST(JournalWriter, DailyFilesOldOnesRemovedAndFlushesOffTheCallersThread) {
    TempDir dir;
    std::filesystem::create_directory("journal");
    std::ofstream("journal/2026-01-01.csv") << header_line();  // far older than the kept days
    std::ofstream("journal/notes.txt") << "not ours";
    Writer w({"journal", 0, 30});
    w.put(sample(kNoon - kDay, 1));
    // The first record of a new day opens that day's file, and the January file goes at this
    // change of day.
    w.put(sample(kNoon, 2));
    w.put(sample(kNoon, 3));
    // The list is oldest first and leaves out notes.txt. A size of 2 also shows that the January
    // file is gone.
    const auto files = journal_files("journal");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), "2026-12-21.csv");
    EXPECT_EQ(std::filesystem::path(files[1]).filename(), "2026-12-22.csv");
    EXPECT_TRUE(std::filesystem::exists("journal/notes.txt"));
    EXPECT_EQ(read_text(slurp(files[1])).records.size(), 2u);
    std::string error;
    // One record of the 21st and two of the 22nd, read together.
    EXPECT_EQ(read_recent("journal", 2, error).records.size(), 3u);
    // The flush runs on another thread and may not have happened when put() returns, so the count
    // is polled, for 10 seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.syncs() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(w.syncs(), 0);
}

TEST(JournalWriter, AnUnwritableDirectoryIsToldOnceAndTheCallerGoesOn) {
    TempDir dir;
    std::ofstream("journal") << "a file where the directory should be";
    Writer w({"journal", 5, 0});
    int told = 0;
    // Set before the first put(), where the failure is met. Three puts fail, yet the callback runs
    // once, so a lasting fault doesn't flood whoever listens.
    w.on_error = [&](const std::string&) { ++told; };
    for (int i = 0; i < 3; ++i) w.put(sample(kNoon, i));
    EXPECT_EQ(told, 1);
    EXPECT_NE(w.error().find("journal"), std::string::npos) << w.error();
}

TEST(JournalRecorder, AHeadlessRunsJournalMatchesItsTrace) {
    Harness h;
    auto& s = h.s();
    // Role index n drives bit n - 1 of the port byte: valve open is 0b001, valve close 0b010 and
    // system stop 0b100. The check of the last record's port relies on this.
    s.role(OutputRole::ValveOpen)[1] = true;
    s.role(OutputRole::ValveClose)[2] = true;
    s.role(OutputRole::SystemStop)[3] = true;
    s.role(OutputRole::CoilCooling)[6] = true;
    s.kub[3] = true;
    s.kul[4] = true;
    // Attached before the start, so that the journal and the harness's recorder see the same
    // decisions from the first one on.
    test::JournalRig journal(h, kNoon);
    const Writer& writer = journal.writer;

    h.log({"78.0", "76.0", "60.0", "25.0", "1.5"});
    h.started();
    // The packing rises over its threshold of 77 twice (78.0 and 77.5) and falls back each time,
    // which makes the valve open more than once.
    const char* packing[] = {"76.0", "78.0", "76.5", "77.5", "76.0"};
    for (const char* p : packing) {
        h.log({"78.0", p, "60.0", "45.0", "1.5"});
        h.tick();
    }
    h.log({"78.0", "76.0", "95.0", "25.0", "1.5"});  // tank limit
    h.tick();
    const std::string path = writer.path();
    // The writer is still alive here: a line has to be readable from the file as soon as it is
    // put, without closing the journal.
    ReadResult r = read_text(slurp(path));
    EXPECT_EQ(r.bad_lines, 0);
    EXPECT_FALSE(r.torn_tail);

    std::vector<Record> events, ticks;
    for (const Record& rec : r.records) (rec.event ? events : ticks).push_back(rec);
    ASSERT_EQ(events.size(), h.rec.decisions.size());
    std::size_t ticks_fired = 0;
    // Only the tick timer writes a tick line. Other timers, such as the heartbeat's, are in the
    // trace but must not add to the journal.
    for (auto& [t, id] : h.rec.timers) ticks_fired += id == Timer::Tick;
    EXPECT_EQ(ticks.size(), ticks_fired);
    // Each event line is its decision, with the byte of the write that followed it.
    std::size_t d = 0;
    // The trace mixes decisions and port writes in the order they happened. d counts the decisions
    // passed and so indexes both the event lines and the recorded decisions.
    for (std::size_t i = 0; i < h.rec.order.size(); ++i) {
        if (h.rec.order[i].rfind("decision:", 0) != 0) continue;
        const Record& e = events[d];
        EXPECT_EQ(e.rule, h.rec.decisions[d].rule);
        EXPECT_EQ(e.reason, h.rec.decisions[d].reason);
        EXPECT_EQ(e.mono_ms, h.rec.decisions[d].t_ms);
        EXPECT_EQ(e.wall_ms, kNoon + e.mono_ms);
        // The port is compared only where a write comes directly after the decision. With another
        // decision or the end of the trace next, there is no byte to compare with.
        if (i + 1 < h.rec.order.size() && h.rec.order[i + 1].rfind("port:", 0) == 0) {
            EXPECT_EQ("port:" + std::to_string(e.port), h.rec.order[i + 1]) << e.rule;
        }
        ++d;
    }
    // The valve's state follows its events, the last line shows the stop.
    int opened = 0;
    for (const Record& e : events) opened += e.rule == "valve_open";
    EXPECT_GE(opened, 2);
    const Record& last = r.records.back();
    EXPECT_EQ(last.valve, "closed");
    EXPECT_EQ(last.system, "stop");
    EXPECT_EQ(last.readings[2], "95.0");
    EXPECT_EQ(last.readings[4], "1.5");
    EXPECT_EQ(last.thresholds[0], "88");
    EXPECT_EQ(last.news, "СИСТЕМА ОСТАНОВЛЕНА");
    // After the stop the valve-open bit is low while valve-close and system-stop are high. The
    // mask leaves the other outputs out of the check.
    EXPECT_EQ(last.port & 0b111, 0b110);
    bool stop_seen = false;
    for (const Record& e : events) stop_seen = stop_seen || e.rule == "stop_tank";
    EXPECT_TRUE(stop_seen);
}

TEST(JournalConfig, SectionValuesAndWhatIsWrongWithThem) {
    struct Case {
        const char* text;
        bool enabled;
        int sync, keep;
        std::size_t problems;
    };
    // A bad value is reported and its default used, key by key, while the good ones stay. A
    // keep_days of 0 is a valid value, but -1, 99999 and plain words are not.
    const Case cases[] = {
        {"", true, 5, 90, 0},
        {"[journal]\nenabled = false\nsync_seconds = 2\nkeep_days = 0\n", false, 2, 0, 0},
        {"[journal]\nsync_seconds = -1\nkeep_days = много\n", true, 5, 90, 2},
        {"[journal]\nenabled = может быть\nsync_seconds = 99999\n", true, 5, 90, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        std::vector<settings::ConfError> errors;
        auto conf = settings::TarnovitConf::parse(k.text, errors);
        std::vector<std::string> problems;
        JournalConfig jc = journal_config(conf, problems);
        EXPECT_EQ(jc.enabled, k.enabled);
        EXPECT_EQ(jc.writer.sync_seconds, k.sync);
        EXPECT_EQ(jc.writer.keep_days, k.keep);
        EXPECT_EQ(problems.size(), k.problems);
    }
}

TEST(JournalConfig, TheDirectoryStaysInsideTheWorkingDirectory) {
    struct Case {
        const char* dir;
        const char* used;
    };
    // A path is used as written if it stays below the working directory. "a/.." is refused
    // although it doesn't leave it, because it names the working directory itself.
    const Case cases[] = {
        {"logs/journal", "logs/journal"}, {"./j", "./j"},           {"/etc", "journal"},
        {"../elsewhere", "journal"},      {"a/../../b", "journal"}, {"a/..", "journal"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dir);
        std::vector<settings::ConfError> errors;
        auto conf = settings::TarnovitConf::parse(std::string("[journal]\ndir = ") + k.dir + "\n", errors);
        std::vector<std::string> problems;
        EXPECT_EQ(journal_config(conf, problems).writer.dir, k.used);
        // A problem is told exactly when the directory used differs from the one asked for. The
        // std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ(problems.size(), std::string(k.dir) == k.used ? 0u : 1u);
    }
}

// keep_days removes what the journal wrote and nothing else: not a file of another program that
// happens to be named by a date, nothing through a symlink, and nothing at all after a step of
// the clock.
TEST(JournalWriter, RemovesOnlyItsOwnOldFilesAndNothingAfterADateStep) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directory("journal");
    fs::create_directory("outside");
    std::ofstream("journal/2026-01-01.csv") << header_line();   // ours, old
    // Named like a journal file but without the journal's header line; the content is what tells
    // the two apart.
    std::ofstream("journal/2026-01-02.csv") << "x,y\n1,2\n";   // someone else's, old
    std::ofstream("outside/2026-01-03.csv") << header_line();
    // The target is relative to the link's own directory, hence the "../". It has a real header,
    // so the header alone would not protect it.
    fs::create_symlink("../outside/2026-01-03.csv", "journal/2026-01-03.csv");
    {
        Writer w({"journal", 0, 30});
        w.put(sample(kNoon - kDay, 1));  // a start long after the last record: nothing removed
        EXPECT_TRUE(fs::exists("journal/2026-01-01.csv"));
        w.put(sample(kNoon, 2));  // the next day of this run
    }
    EXPECT_FALSE(fs::exists("journal/2026-01-01.csv"));
    EXPECT_TRUE(fs::exists("journal/2026-01-02.csv"));
    EXPECT_TRUE(fs::exists("outside/2026-01-03.csv"));

    // The clock steps 100 days forward under a running journal: every file stays.
    std::vector<std::string> told;
    {
        Writer w({"journal", 0, 30});
        w.on_error = [&](const std::string& t) { told.push_back(t); };
        w.put(sample(kNoon, 3));
        // 2026-12-22 plus 100 days is 2027-04-01. Both December files are then older than 30 days,
        // so counting days alone would delete them.
        w.put(sample(kNoon + 100 * kDay, 4));
    }
    EXPECT_TRUE(fs::exists("journal/2026-12-21.csv"));
    EXPECT_TRUE(fs::exists("journal/2026-12-22.csv"));
    // on_error also carries this notice, once, and not only failures to write.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("старые файлы журнала не удаляются"), std::string::npos) << told[0];
}

TEST(JournalWriter, ASymlinkOutOfTheWorkingDirectoryIsNotFollowed) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directory("outside");
    // The link points to a directory right beside it, so it is refused for being a link, wherever
    // it leads.
    fs::create_directory_symlink("outside", "journal");
    Writer w({"journal", 0, 30});
    w.put(sample(kNoon, 1));
    EXPECT_NE(w.error().find("журнал: каталог \"journal\" не создан"), std::string::npos) << w.error();
    EXPECT_TRUE(fs::is_empty("outside"));
}
