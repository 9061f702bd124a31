// The stop image of a program that ends, and the last write that puts it on the port when the
// program dies without its orderly stop.

#include "core/FinalStop.h"
#include "port/LastWrite.h"
#include "port/drivers/NullDriver.h"
#include "port/drivers/VirtualPortDriver.h"
#include "port/drivers/VirtualPortFile.h"
#include "tests/support/Harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace tarnovit {
namespace {

using test::Harness;

struct StopCase {
    const char* label;
    std::function<void(ControllerState&)> setup;
    std::vector<int> timers;  // running when the program ends
    int expected;
};

void bind(ControllerState& s, OutputRole role, int connector_pin) { s.role(role)[connector_pin - 1] = true; }

// Valve open on pin 2 (bit 0), valve close on pin 3 (bit 1), stop line on pin 4 (bit 2), coil
// cooling on pin 5 (bit 3), lift up on pin 6 (bit 4), working signal on pin 8 (bit 6).
void usual_roles(ControllerState& s) {
    bind(s, OutputRole::ValveOpen, 2);
    bind(s, OutputRole::ValveClose, 3);
    bind(s, OutputRole::SystemStop, 4);
    bind(s, OutputRole::CoilCooling, 5);
    bind(s, OutputRole::LiftUp, 6);
    bind(s, OutputRole::PulseOutput, 8);
}

void pins(ControllerState& s, int byte) {
    for (int i = 0; i < 8; ++i) s.pin[i] = (byte >> i & 1) ? "1" : "0";
}

class FinalStopByte : public ::testing::TestWithParam<StopCase> {};

// The precomputed byte is exactly what the orderly final stop writes last, whatever runs.
TEST_P(FinalStopByte, IsWhatTheFinalStopLeaves) {
    const StopCase& k = GetParam();
    Harness h;
    ControllerState& s = h.s();
    k.setup(s);
    for (int id : k.timers) {
        h.c->timers().set_interval(id, 1000);
        h.c->timers().enable(id);
    }
    const int precomputed = final_stop_byte(*h.c);
    EXPECT_EQ(precomputed, k.expected);
    final_stop(*h.c, "Программа закрыта");
    EXPECT_EQ(h.last_byte(), precomputed);
    EXPECT_EQ(s.News, "СИСТЕМА ОСТАНОВЛЕНА\r\nПрограмма закрыта");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalStopByte,
    ::testing::Values(
        StopCase{"valve_open_cooling_on", [](ControllerState& s) { usual_roles(s); pins(s, 1 | 8); }, {}, 2 | 4},
        StopCase{"lift_moving", [](ControllerState& s) { usual_roles(s); pins(s, 1 | 16); }, {5}, 2 | 4},
        StopCase{"constant_working_signal", [](ControllerState& s) { usual_roles(s); pins(s, 64); }, {}, 2 | 4},
        StopCase{"pulse_under_way", [](ControllerState& s) { usual_roles(s); s.Ch_pulse = 1; pins(s, 64); }, {7}, 2 | 4},
        // A pulsing signal whose pulse has no timer (pulse_time 0) would stay high for good.
        StopCase{"pulse_without_timer", [](ControllerState& s) { usual_roles(s); s.Ch_pulse = 1; pins(s, 64); }, {}, 2 | 4},
        StopCase{"open_and_close_on_one_pin",
                 [](ControllerState& s) {
                     bind(s, OutputRole::ValveOpen, 2);
                     bind(s, OutputRole::ValveClose, 2);
                     bind(s, OutputRole::SystemStop, 9);
                     pins(s, 1);
                 },
                 {}, 128},
        StopCase{"nothing_bound", [](ControllerState& s) { pins(s, 0x21); }, {}, 0x21}),
    [](const auto& info) { return std::string(info.param.label); });

// The process-wide last write is once in the process's life, so each case runs in a child of
// its own (a death test) and reports the first step that failed as its exit code.
class LastWrite : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string port = dir.file("port");
};

TEST_F(LastWrite, GoesThroughTheSlotThatWorkedOnceAndShutsTheNormalWritesOut) {
    EXPECT_EXIT(
        {
            port::LastWriteSlot first(1, std::make_unique<port::NullDriver>());
            port::LastWriteSlot second(2, std::make_unique<port::VirtualPortDriver>(port));
            port::last_write::arm(&first, &second);
            port::last_write::set_stop_byte(6);
            int step = 1;
            if (!second.write(888, 1)) _exit(step);
            ++step;
            if (!port::last_write::write_stop()) _exit(step);
            ++step;
            auto records = port::read_records(port);
            if (records.size() != 2 || records[1].byte != 6 || records[1].address != 888 ||
                records[1].us < records[0].us || port::read_last_byte(port) != 6)
                _exit(step);
            ++step;
            if (second.write(888, 1) || second.last_error().find("завершается") == std::string::npos) _exit(step);
            ++step;
            port::last_write::set_stop_byte(9);
            if (!port::last_write::write_stop() || port::read_records(port).size() != 2) _exit(step);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LastWrite, NeedsAnOpenDriverAndAnArmedProcess) {
    EXPECT_EXIT(
        {
            port::LastWriteSlot only(1, std::make_unique<port::VirtualPortDriver>(port));
            port::last_write::arm(&only, nullptr);
            // Nothing was written yet: no file is open, and none is opened from a signal.
            if (port::last_write::write_stop() || ::access(port.c_str(), F_OK) == 0) _exit(1);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            port::LastWriteSlot only(1, std::make_unique<port::VirtualPortDriver>(port));
            port::last_write::arm(&only, nullptr);
            if (!only.write(888, 1)) _exit(1);
            port::last_write::disarm();  // the orderly stop has run
            if (port::last_write::write_stop() || port::read_last_byte(port) != 1) _exit(2);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The observer keeps the byte current as the roles and the image change.
TEST(StopByteKeeper, FollowsEveryEvent) {
    Harness h;
    port::StopByteKeeper keeper;
    ObserverList both;
    both.add(&h.rec);
    both.add(&keeper);
    h.c->services().observer = &both;
    keeper.watch(*h.c);
    h.c->create();
    for (const char* item : {"ps(1)", "pf(2)", "ss(3)", "zm(4)"}) h.c->click(item);
    h.c->click("Start_sys_button");
    h.c->click("Start");  // the valve held open
    EXPECT_EQ(h.last_byte(), 1);
    EXPECT_EQ(port::last_write::stop_byte(), 2 | 4);
    h.c->click("ss(8)");  // the stop line moves to pin 9
    EXPECT_EQ(port::last_write::stop_byte(), 2 | 128);
}

} // namespace
} // namespace tarnovit
