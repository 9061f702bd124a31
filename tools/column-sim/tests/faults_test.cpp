#include "tools/column-sim/Faults.h"

#include "tools/column-sim/tests/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnovit::column_sim {
namespace {

using testing::TempDir;
using testing::write_text;

std::array<double, sensor_count> readings_at(double t) {
    return {t + 1.0, t + 2.0, t + 3.0, t + 4.0, t + 5.0};
}

TEST(Faults, StuckSensorKeepsTheValueItHadWhenItFroze) {
    FaultPlan plan;
    plan.stuck = {{2, 10.0}, {5, 0.0}};
    FaultState f(plan);

    SensorFrame at0 = f.apply(0.0, readings_at(0.0));
    EXPECT_EQ(at0.became_stuck, std::vector<int>{5});
    EXPECT_DOUBLE_EQ(at0.sensors[1].celsius, 2.0);

    SensorFrame at10 = f.apply(10.0, readings_at(10.0));
    EXPECT_EQ(at10.became_stuck, std::vector<int>{2});
    SensorFrame at60 = f.apply(60.0, readings_at(60.0));
    EXPECT_TRUE(at60.became_stuck.empty());
    EXPECT_DOUBLE_EQ(at60.sensors[1].celsius, 12.0);
    EXPECT_DOUBLE_EQ(at60.sensors[4].celsius, 5.0);
    EXPECT_DOUBLE_EQ(at60.sensors[0].celsius, 61.0);
    for (const SensorOutput& s : at60.sensors) EXPECT_TRUE(s.present);
}

TEST(Faults, MissingSensorDropsOffOnceAtItsTime) {
    FaultPlan plan;
    plan.missing = {{3, 30.0}};
    FaultState f(plan);
    EXPECT_TRUE(f.apply(29.5, readings_at(29.5)).sensors[2].present);
    SensorFrame at30 = f.apply(30.0, readings_at(30.0));
    EXPECT_FALSE(at30.sensors[2].present);
    EXPECT_EQ(at30.became_missing, std::vector<int>{3});
    SensorFrame later = f.apply(40.0, readings_at(40.0));
    EXPECT_FALSE(later.sensors[2].present);
    EXPECT_TRUE(later.became_missing.empty());
    EXPECT_TRUE(later.sensors[3].present);
}

TEST(Faults, WaterAndLoggerKnobsFireAtTheirTimes) {
    FaultPlan plan;
    plan.lose_water_at_s = 600.0;
    plan.kill_logger_at_s = 120.0;
    plan.logger_pidfile = "unused";
    FaultState f(plan);
    EXPECT_FALSE(f.water_lost(599.5));
    EXPECT_TRUE(f.water_lost(600.0));
    EXPECT_FALSE(f.logger_kill_due(119.5));
    EXPECT_TRUE(f.logger_kill_due(120.5));
    EXPECT_FALSE(f.logger_kill_due(121.0));

    FaultState none{FaultPlan{}};
    EXPECT_FALSE(none.water_lost(1e9));
    EXPECT_FALSE(none.logger_kill_due(1e9));
}

TEST(Faults, PidTextMustNameOneOrdinaryProcess) {
    struct Case {
        const char* text;
        bool ok;
        pid_t pid;
    };
    const Case cases[] = {
        {"1234\n", true, 1234}, {"  42 \r\n", true, 42}, {"2", true, 2},
        {"1", false, 0},        {"0", false, 0},         {"-1", false, 0},
        {"-1234", false, 0},    {"", false, 0},          {"abc", false, 0},
        {"12x", false, 0},      {"+12", false, 0},       {"99999999999", false, 0},
        {"12 34", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pid_t pid = 0;
        EXPECT_EQ(parse_pid(c.text, pid), c.ok);
        if (c.ok) {
            EXPECT_EQ(pid, c.pid);
        }
    }
}

TEST(Faults, LoggerFromThePidfileReceivesSigterm) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    TempDir dir;
    write_text(dir.path("logger.pid"), std::to_string(child) + "\n");
    pid_t pid = 0;
    const std::string error = terminate_from_pidfile(dir.path("logger.pid"), pid);
    if (!error.empty()) ::kill(child, SIGKILL);  // do not wait on a child nobody signalled
    EXPECT_EQ(error, "");
    EXPECT_EQ(pid, child);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(Faults, UnusablePidfileIsReportedAndSignalsNobody) {
    TempDir dir;
    pid_t pid = 0;
    EXPECT_NE(terminate_from_pidfile(dir.path("none.pid"), pid).find(dir.path("none.pid")),
              std::string::npos);
    write_text(dir.path("group.pid"), "-1\n");
    EXPECT_NE(terminate_from_pidfile(dir.path("group.pid"), pid), "");
    write_text(dir.path("self.pid"), std::to_string(::getpid()));
    EXPECT_NE(terminate_from_pidfile(dir.path("self.pid"), pid), "");
}

} // namespace
} // namespace tarnovit::column_sim
