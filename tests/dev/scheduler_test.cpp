#include "board/scheduler.h"

#include <gtest/gtest.h>

#include <string>

#include "board_time.h"

namespace boardsim {
namespace {

TEST(Scheduler, RunsEventsInTimeOrderAndSameCycleInScheduleOrder) {
    test::BoardTime t;
    std::string order;
    t.sched.schedule_at(30, [&] { order += 'c'; });
    t.sched.schedule_at(10, [&] { order += 'a'; });
    t.sched.schedule_at(20, [&] { order += 'b'; });
    t.sched.schedule_at(20, [&] { order += 'B'; });
    EXPECT_EQ(t.sched.deadline(), 10u);
    t.advance_to(25);
    EXPECT_EQ(order, "abB");
    EXPECT_EQ(t.sched.deadline(), 30u);
    t.advance_to(30);
    EXPECT_EQ(order, "abBc");
    EXPECT_EQ(t.sched.deadline(), kNever);
}

TEST(Scheduler, EventScheduledForNowFromAnEventRunsInTheSamePass) {
    test::BoardTime t;
    std::string order;
    t.sched.schedule_at(5, [&] {
        order += '1';
        t.sched.schedule_in(0, [&] { order += '2'; });
    });
    t.sched.set_now(5);
    t.sched.run_due();
    EXPECT_EQ(order, "12");
}

TEST(Scheduler, CancelledEventNeverRunsAndDeadlineMovesOn) {
    test::BoardTime t;
    int ran = 0;
    auto early = t.sched.schedule_at(10, [&] { ran += 1; });
    t.sched.schedule_at(20, [&] { ran += 10; });
    t.sched.cancel(early);
    EXPECT_EQ(t.sched.deadline(), 20u);
    t.advance_to(100);
    EXPECT_EQ(ran, 10);
    t.sched.cancel(early);  // cancelling again is harmless
}

TEST(Scheduler, BreakRequestPullsDeadlineToNowUntilEventsRun) {
    test::BoardTime t;
    t.sched.schedule_at(1000, [] {});
    t.sched.set_now(40);
    t.sched.request_break();
    EXPECT_EQ(t.sched.deadline(), 40u);
    t.sched.run_due();
    EXPECT_EQ(t.sched.deadline(), 1000u);
}

// A device that cancels or schedules events after a line changed must not
// lose the break the line asked for.
TEST(Scheduler, BreakRequestSurvivesCancelAndSchedule) {
    test::BoardTime t;
    auto pending = t.sched.schedule_at(1000, [] {});
    t.sched.set_now(40);
    t.sched.request_break();
    t.sched.cancel(pending);
    EXPECT_EQ(t.sched.deadline(), 40u);
    t.sched.schedule_at(500, [] {});
    EXPECT_EQ(t.sched.deadline(), 40u);
    t.sched.run_due();
    EXPECT_EQ(t.sched.deadline(), 500u);
}

TEST(IrqLines, DeviceLinesAreLevelsInCauseBitsAndBreakTheRun) {
    test::BoardTime t;
    t.sched.schedule_at(1000, [] {});
    t.sched.set_now(7);
    t.irq.raise(7);
    EXPECT_EQ(t.irq.cause_bits(), 0x8000u);
    EXPECT_EQ(t.sched.deadline(), 7u);
    t.sched.run_due();
    t.irq.raise(5);
    t.irq.raise(7);
    EXPECT_EQ(t.irq.cause_bits(), 0xA000u);
    t.irq.lower(7);
    EXPECT_EQ(t.irq.cause_bits(), 0x2000u);
    t.irq.raise(0);  // software lines belong to Cause itself
    EXPECT_FALSE(t.irq.level(0));
}

}  // namespace
}  // namespace boardsim
