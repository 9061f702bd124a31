// The /metrics text: what a value the controller does not hold becomes, labels that stay one
// line, and the counters by rule.

#include "web/Metrics.h"

#include <gtest/gtest.h>

namespace tarnovit::web {
namespace {

TEST(Metrics, NoSampleForWhatWasNotReadAndLabelsStayOneLine) {
    auto s = std::make_shared<host::Snapshot>();
    s->state.T[1] = "78,5";
    s->state.T[2] = "";        // not read
    s->state.T[3] = "ошибка";  // not a number
    s->state.L[1] = "Деф\"лег\nм";
    auto rules = std::make_shared<std::map<std::string, std::uint64_t>>();
    (*rules)["valve_open"] = 3;
    (*rules)["stop_overheat"] = 1;
    s->decisions_by_rule = rules;
    const std::string text = metrics_text(s, nullptr);
    EXPECT_NE(text.find("tarnovit_reading_celsius{reading=\"1\",name=\"Деф\\\"лег\\nм\"} 78.5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("tarnovit_reading_celsius{reading=\"2\""), std::string::npos);
    EXPECT_EQ(text.find("tarnovit_reading_celsius{reading=\"3\""), std::string::npos);
    EXPECT_NE(text.find("tarnovit_decisions_total{rule=\"valve_open\"} 3\n"), std::string::npos);
    EXPECT_NE(text.find("tarnovit_stops_total{rule=\"stop_overheat\"} 1\n"), std::string::npos);
    EXPECT_EQ(text.find("tarnovit_stops_total{rule=\"valve_open\""), std::string::npos);
    // Before the first snapshot: only what needs none.
    const std::string none = metrics_text(nullptr, nullptr);
    EXPECT_NE(none.find("tarnovit_snapshot_available 0\n"), std::string::npos);
    EXPECT_EQ(none.find("tarnovit_running"), std::string::npos);
}

} // namespace
} // namespace tarnovit::web
