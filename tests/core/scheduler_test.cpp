#include "core/Scheduler.h"
#include "core/TickError.h"

#include <gtest/gtest.h>

using namespace tarnovit;

namespace {

struct Fixture {
    SimClock clock;
    std::array<TimerRec, 10> timers{};
    Scheduler sched{clock, timers};
    std::vector<std::pair<std::int64_t, int>> fired;

    void run_until(std::int64_t t) {
        while (auto due = sched.next_due()) {
            if (*due > t) break;
            clock.set(*due);
            while (auto id = sched.take_due(clock.now_ms())) fired.emplace_back(clock.now_ms(), *id);
        }
        clock.set(t);
    }
};

} // namespace

TEST(Scheduler, PeriodicUntilDisabledAndZeroNeverFires) {
    Fixture f;
    f.sched.set_interval(1, 1000);
    f.sched.enable(1);
    f.sched.set_interval(2, 0);
    f.sched.enable(2);
    f.run_until(3500);
    EXPECT_EQ(f.fired, (std::vector<std::pair<std::int64_t, int>>{{1000, 1}, {2000, 1}, {3000, 1}}));
    EXPECT_TRUE(f.sched.enabled(2));  // interval 0: enabled, never due
}

TEST(Scheduler, EnablingAnEnabledTimerKeepsItsCountAssigningRestartsIt) {
    Fixture f;
    f.sched.set_interval(5, 1000);
    f.sched.enable(5);
    f.clock.set(600);
    f.sched.enable(5);  // no restart
    f.run_until(1000);
    ASSERT_EQ(f.fired.size(), 1u);
    EXPECT_EQ(f.fired[0].first, 1000);
    f.clock.set(1500);
    f.sched.set_interval(5, 1000);  // restart from 1500
    f.run_until(2400);
    EXPECT_EQ(f.fired.size(), 1u);
    f.run_until(2500);
    EXPECT_EQ(f.fired.back().first, 2500);
}

TEST(Scheduler, SameMillisecondFiresInStartOrder) {
    Fixture f;
    f.sched.set_interval(9, 500);
    f.sched.set_interval(3, 500);
    f.sched.enable(9);
    f.sched.enable(3);
    f.run_until(500);
    EXPECT_EQ(f.fired, (std::vector<std::pair<std::int64_t, int>>{{500, 9}, {500, 3}}));
}

TEST(Scheduler, IntervalOutsideTheTimerRangeIsAnErrorAndChangesNothing) {
    Fixture f;
    f.sched.set_interval(5, 4000);
    EXPECT_THROW(f.sched.set_interval(5, 70000), TickError);
    EXPECT_THROW(f.sched.set_interval(5, -1), TickError);
    EXPECT_EQ(f.sched.interval(5), 4000);
    EXPECT_NO_THROW(f.sched.set_interval(5, 65535));
}

TEST(Scheduler, AssigningWithoutRestartKeepsARunningCount) {
    Fixture f;
    f.sched.set_interval(9, 500);
    f.sched.enable(9);
    f.clock.set(300);
    f.sched.set_interval_keeping_count(9, 800);
    f.run_until(500);
    ASSERT_EQ(f.fired.size(), 1u);
    EXPECT_EQ(f.fired[0].first, 500);  // kept its end
    f.run_until(1300);
    EXPECT_EQ(f.fired.back().first, 1300);  // the next period has the new length
    EXPECT_THROW(f.sched.set_interval_keeping_count(9, 70000), TickError);
}
