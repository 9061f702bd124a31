// The decision record: every change of the outputs and every stop is told, with its rule and the
// values compared, before the port write it causes.
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <random>

using namespace tarnovit;
using tarnovit::test::Harness;

namespace {

// Every role on its own pin, tank on column 3 and condenser output on column 4.
struct Wired : Harness {
    Wired() {
        s().role(OutputRole::ValveOpen)[1] = true;
        s().role(OutputRole::ValveClose)[2] = true;
        s().role(OutputRole::SystemStop)[3] = true;
        s().role(OutputRole::LiftUp)[4] = true;
        s().role(OutputRole::LiftDown)[5] = true;
        s().role(OutputRole::CoilCooling)[6] = true;
        s().role(OutputRole::PulseOutput)[7] = true;
        s().kub[3] = true;
        s().kul[4] = true;
    }
    const Decision* last(const std::string& rule) const {
        for (auto it = rec.decisions.rbegin(); it != rec.decisions.rend(); ++it)
            if (it->rule == rule) return &*it;
        return nullptr;
    }
};

// Each write that changes the byte has a decision after the write before it.
void expect_every_change_told(const std::vector<std::string>& order) {
    std::string last_byte;
    bool told = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].rfind("decision:", 0) == 0) {
            told = true;
            continue;
        }
        if (order[i] != last_byte) { EXPECT_TRUE(told) << "untold change to " << order[i] << " at " << i; }
        last_byte = order[i];
        told = false;
    }
}

} // namespace

TEST(Decisions, StopsTellTheirRuleAndTheValuesBeforeTheFirstWriteOfTheStop) {
    struct Case {
        const char* label;
        std::vector<std::string> reading;  // deph, packing, tank, condenser
        const char* rule;
        const char* reason;
        const char* valve_reason;  // the last valve_close of the tick
    };
    const Case cases[] = {
        {"tank limit", {"78.0", "76.0", "90.1", "25.0"}, "stop_tank", "бак 90.1 > 90: система остановлена",
         "стоп системы: клапан закрыт"},
        {"emergency", {"99.5", "76.0", "60.0", "25.0"}, "stop_emergency",
         "дефлегматор 99.5 > 99: система остановлена",
         // closed by the regulation already: the stop's closing changes nothing and tells nothing
         "дефлегматор 99.5 > 88, насадка 76 < 77: клапан закрыт"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        Wired h;
        h.log({"78.0", "76.0", "60.0", "25.0"});
        h.started();
        h.s().V[3].value = 900;
        h.s().hot.value = 990;
        h.s().V[4].value = 1000;
        h.s().V[5].value = 1000;
        h.log(k.reading);
        const std::size_t from = h.rec.order.size();
        h.tick();
        const Decision* d = h.last(k.rule);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->reason, k.reason);
        EXPECT_EQ(d->t_ms, h.clock.now_ms());
        // The stop's decision comes before the writes of the stop: valve closed, cooling off, stop pin.
        auto at = std::find(h.rec.order.begin() + from, h.rec.order.end(), std::string("decision:") + k.rule);
        ASSERT_NE(at, h.rec.order.end());
        EXPECT_EQ(std::count_if(at, h.rec.order.end(), [](auto& e) { return e.rfind("port:", 0) == 0; }), 3);
        EXPECT_EQ(h.last_byte() & 0b111, 0b110);  // valve closed, close pin and stop pin high
        ASSERT_NE(h.last("valve_close"), nullptr);
        EXPECT_EQ(h.last("valve_close")->reason, k.valve_reason);
    }
}

TEST(Decisions, WatchdogRestartAndStopCountTheBadTicks) {
    Wired h;
    h.log({"78.0", "76.0", "60.0", "25.0"});
    h.started();
    for (int i = 0; i < 14 && h.s().timer[Timer::Tick].enabled; ++i) h.tick();  // the log stands still
    const Decision* restart = h.last("logger_restart");
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->reason.rfind("6 плохих тиков > 5 (время показаний не меняется): перезапуск", 0), 0u) << restart->reason;
    const Decision* stop = h.last("stop_logger");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->reason, "6 плохих тиков > 5 после перезапуска (время показаний не меняется): система остановлена");
    EXPECT_EQ(h.last_byte() & 0b100, 0b100);
}

TEST(Decisions, LiquidRegulationComparesTheControllingSensors) {
    Wired h;
    h.log({"78.0", "76.0", "60.0", "25.0"});
    h.started();
    h.tick();
    ASSERT_NE(h.last("valve_open"), nullptr);
    EXPECT_EQ(h.last("valve_open")->reason, "дефлегматор 78 < 88, насадка 76 < 77: клапан открыт");
    h.log({"78.0", "78.6", "60.0", "25.0"});
    h.tick();
    ASSERT_NE(h.last("valve_close"), nullptr);
    EXPECT_EQ(h.last("valve_close")->reason, "дефлегматор 78 < 88, насадка 78.6 > 77: клапан закрыт");
    // The valve operated again where it already is changes nothing and tells nothing.
    const std::size_t told = h.rec.decisions.size();
    h.log({"78.0", "78.7", "60.0", "25.0"});
    h.tick();
    for (std::size_t i = told; i < h.rec.decisions.size(); ++i)
        EXPECT_NE(h.rec.decisions[i].rule, "valve_close") << h.rec.decisions[i].reason;
}

TEST(Decisions, NoChangeOfTheOutputsGoesUntoldUnderRandomCommandsAndReadings) {
    Wired h;
    h.s().lift_up_def = "1";
    h.s().lift_down_def = "1";
    h.log({"78.0", "76.0", "60.0", "25.0"});
    h.started();
    std::mt19937 rng(15);
    const char* clicks[] = {"liquid", "par", "SHIM", "Start", "stp", "Auto", "otbor_up_button", "otbor_down_button",
                            "Start_sys_button", "Stop_sys_button", "Ch_pulse", "wait_ch"};
    std::uniform_int_distribution<int> pick(0, 30), temp(700, 1000);
    for (int step = 0; step < 3000; ++step) {
        const int p = pick(rng);
        if (p < static_cast<int>(std::size(clicks))) h.c->click(clicks[p]);
        auto t = [&] { return std::to_string(temp(rng) / 10.0).substr(0, 4); };
        h.log({t(), t(), t(), t()});
        h.advance(std::uniform_int_distribution<int>(1, 2500)(rng));
    }
    expect_every_change_told(h.rec.order);
    std::set<std::string> rules;
    for (const Decision& d : h.rec.decisions) rules.insert(d.rule);
    for (const char* r : {"valve_open", "valve_close", "lift_up", "lift_down", "lift_stop", "cooling_on", "cooling_off",
                          "pulse_on", "pulse_off", "system_start", "stop_operator"})
        EXPECT_TRUE(rules.count(r)) << r;
}
