#include "core/scheduler.h"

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

// A recurring event keeps its callback; arming it again replaces the time it
// had, and it takes its place among the others by the time it was armed.
TEST(Scheduler, RecurringEventRearmsReplacesAndOrdersLikeAScheduledOne) {
    test::BoardTime t;
    std::string order;
    Scheduler::Recurring tick = t.sched.add_recurring([&] {
        order += 't';
        t.sched.arm(tick, t.sched.now() + 10);  // re-arms itself from its callback
    });
    t.sched.arm(tick, 50);
    t.sched.arm(tick, 10);  // replaces 50: it runs once at 10, not also at 50
    t.sched.schedule_at(10, [&] { order += 'a'; });  // same cycle, scheduled later
    EXPECT_EQ(t.sched.deadline(), 10u);
    t.advance_to(10);
    EXPECT_EQ(order, "ta");
    EXPECT_EQ(t.sched.deadline(), 20u);
    t.advance_to(35);
    EXPECT_EQ(order, "tatt");
    t.sched.disarm(tick);
    EXPECT_EQ(t.sched.deadline(), kNever);
    t.advance_to(100);
    EXPECT_EQ(order, "tatt");
    // One-shot events freed before still run in order around it.
    t.sched.schedule_at(120, [&] { order += 'b'; });
    t.sched.arm(tick, 110);
    t.advance_to(115);
    EXPECT_EQ(order, "tattt");
    t.sched.disarm(tick);
    t.advance_to(130);
    EXPECT_EQ(order, "tatttb");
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

TEST(IrqLines, DeviceLinesAreLevelsInCauseBits) {
    test::BoardTime t;
    t.irq.raise(7);
    EXPECT_EQ(t.irq.cause_bits(), 0x8000u);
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
