// A time base for device tests: a scheduler and interrupt lines, and a way
// to let board time pass with every event delivered at its own cycle, as the
// board's run loop does.
#pragma once
#include "core/irq_lines.h"
#include "core/scheduler.h"

namespace boardsim::test {

struct BoardTime {
    Scheduler sched;
    IrqLines irq;

    void advance_to(Cycle target) {
        while (sched.next_event() <= target) {
            if (sched.next_event() > sched.now()) sched.set_now(sched.next_event());
            sched.run_due();
        }
        sched.set_now(target);
        sched.run_due();
    }
    void advance(Cycle delta) { advance_to(sched.now() + delta); }
};

}  // namespace boardsim::test
