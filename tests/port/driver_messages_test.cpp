// The driver messages as the operator is told them: one box per change of the failure, a count
// of a lasting one at most once a minute, and every other message passed on at once.
#include "port/DriverMessages.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {

struct GateRig {
    Harness h;
    // Drivers whose reason the test sets, out of order from the start.
    doubles::RecordingDriver d1{"hidrelay", "нет платы"}, d2{"none", "нет платы"};
    doubles::RecordingSink boxes;
    std::vector<std::pair<std::string, std::string>> lines;  // rule, line
    port::DriverMessageGate gate{boxes, &d1, &d2, h.clock,
                                 [this](const std::string& rule, const std::string& line) {
                                     lines.emplace_back(rule, line);
                                 }};
    ObserverList observers;
    GateRig() {
        d1.working = d2.working = false;
        observers.add(&h.rec);
        observers.add(&gate);
        h.c->services().driver1 = &d1;
        h.c->services().driver2 = &d2;
        h.c->services().messages = &gate;
        h.c->services().observer = &observers;
    }
    // A tick with a fresh log line, so that nothing but the outputs is wrong.
    void tick() {
        h.log({"20", "20", "20", "20", "20"});
        h.tick();
    }
    int count(const std::string& rule) const {
        int n = 0;
        for (const auto& l : lines) n += l.first == rule;
        return n;
    }
};

} // namespace

TEST(DriverMessages, OneBoxPerChangeOfTheFailure) {
    GateRig r;
    r.h.started();
    // Creation, the load and the start write the port; only the first write is told, its two
    // texts in one box, with the reasons beside them.
    ASSERT_EQ(r.boxes.messages.size(), 1u);
    const std::string& box = r.boxes.messages[0];
    EXPECT_EQ(box.rfind("LPT driver error\r\ndlportio.dll\r\n\r\nLPT driver error\r\ninpout32.dll\r\n\r\n", 0), 0u) << box;
    EXPECT_NE(box.find("первый драйвер (hidrelay): нет платы; второй драйвер (none): нет платы"), std::string::npos);
    EXPECT_NE(box.find("не передан ни на один выход"), std::string::npos);
    EXPECT_EQ(r.gate.failure(), "первый драйвер (hidrelay): нет платы; второй драйвер (none): нет платы");
    EXPECT_EQ(r.count("output_failed"), 1);

    // A minute of ticks: no box, and the count told once when the minute has passed.
    for (int i = 0; i < 29; ++i) r.tick();
    EXPECT_EQ(r.count("output_failing"), 0);
    r.tick();
    r.tick();
    EXPECT_EQ(r.boxes.messages.size(), 1u);
    ASSERT_EQ(r.count("output_failing"), 1);
    EXPECT_NE(r.lines.back().second.find("неудачных записей за 6"), std::string::npos) << r.lines.back().second;
    EXPECT_TRUE(r.h.s().timer[Timer::Tick].enabled);  // the ticks went on

    // A new reason of the first slot is a change: one box, one line.
    r.d1.reason = "плата отключена";
    r.tick();
    r.tick();
    ASSERT_EQ(r.boxes.messages.size(), 2u);
    EXPECT_NE(r.boxes.messages[1].find("плата отключена"), std::string::npos);
    EXPECT_EQ(r.boxes.messages[1].rfind("LPT driver error\r\nIstall dlportio.dll or inpout32.dll", 0), 0u);
    EXPECT_EQ(r.count("output_failed"), 2);

    // Working again: a line, no box; the view's failure is gone.
    r.d1.working = true;
    r.tick();
    EXPECT_EQ(r.boxes.messages.size(), 2u);
    EXPECT_EQ(r.count("output_restored"), 1);
    EXPECT_EQ(r.gate.failure(), "");

    // Failing again after it worked is a change once more.
    r.d1.working = false;
    r.tick();
    r.tick();
    EXPECT_EQ(r.boxes.messages.size(), 3u);
    EXPECT_EQ(r.count("output_failed"), 3);
}

TEST(DriverMessages, TheByteReachingNothingIsAChange) {
    // Only the second slot works: the first write goes through it, the next reaches nothing
    // (the writer leaves the second driver alone in state "2"), and from then on it is the same.
    GateRig r;
    r.d2.working = true;
    r.h.c->create();
    ASSERT_GE(r.h.rec.writes.size(), 2u);
    EXPECT_EQ(r.h.rec.writes[0].via, 2);
    ASSERT_EQ(r.boxes.messages.size(), 2u);
    EXPECT_NE(r.boxes.messages[0].find("передан вторым драйвером"), std::string::npos);
    EXPECT_EQ(r.boxes.messages[1].rfind("LPT driver error\r\ninpout32.dll\r\n\r\nпервый драйвер (hidrelay): нет платы.", 0), 0u)
        << r.boxes.messages[1];
    r.h.c->click("Start_sys_button");
    r.tick();
    EXPECT_EQ(r.boxes.messages.size(), 2u);
}

TEST(DriverMessages, OtherMessagesPassAtOnce) {
    GateRig r;
    r.gate.show("Файл настроек повреждён");
    ASSERT_EQ(r.boxes.messages.size(), 1u);
    EXPECT_EQ(r.boxes.messages[0], "Файл настроек повреждён");
    EXPECT_TRUE(r.lines.empty());
}
