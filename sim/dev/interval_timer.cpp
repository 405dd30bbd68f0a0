/*
 * Represents a running count by the tick at which it was zero, so reading it is a subtraction and
 * nothing runs per tick. Stores to control, count and period end in reschedule(), which keeps one
 * event armed for the next expiry. expire() moves the zero point on by one period, sets the flag
 * and reschedules. update_line() derives the interrupt line from the flag and the enable bit, so
 * it must follow a change to either.
 */
#include "dev/interval_timer.h"

namespace boardsim {

using R = Register<IntervalTimer>;

const R IntervalTimer::kRegisters[] = {
    R::single<&IntervalTimer::read_control, &IntervalTimer::write_control>("control", kControl).quiet(),
    R::single<&IntervalTimer::read_flag, &IntervalTimer::write_flag>("flag", kFlag).quiet(),
    R::single<&IntervalTimer::read_count, &IntervalTimer::write_count>("count", kCount)
        .quiet<&IntervalTimer::peek_count>(),
    R::single<&IntervalTimer::read_period, &IntervalTimer::write_period>("period", kPeriod).quiet(),
};

IntervalTimer::IntervalTimer(Scheduler& sched, IrqLines& irq, unsigned line, uint64_t cpu_hz)
    : RegisterDevice("timer", kRegisters), sched_(sched), irq_(irq), line_(line), line_bit_(IrqLines::bit(line)),
      tick_(cpu_hz, kTimerHz), expiry_(sched.add_recurring<&IntervalTimer::expire>(this)) {}

uint32_t IntervalTimer::peek_count(uint64_t& stable_until) {
    if (running()) stable_until = cycle_of_tick(ticks_at(sched_.now()) + 1);
    return count();
}

uint32_t IntervalTimer::count() const {
    if (!running()) return frozen_count_;
    return static_cast<uint32_t>(ticks_at(sched_.now()) - start_tick_);
}

void IntervalTimer::set_count(uint32_t v) {
    // The subtraction may wrap: v = 15 at tick 10 gives 2^64 - 5, and at tick 12 count() still
    // yields 17.
    if (running())
        start_tick_ = ticks_at(sched_.now()) - v;
    else
        frozen_count_ = v;
}

void IntervalTimer::write_control(uint32_t v) {
    // Must be read before control_ changes, because count() picks its source by the run bit.
    uint32_t current = count();
    control_ = v;
    set_count(current);
    update_line();
    reschedule();
}

void IntervalTimer::write_flag(uint32_t v) {
    if (v & kElapsed) flag_ = false;
    update_line();
}

void IntervalTimer::write_count(uint32_t v) {
    set_count(v);
    reschedule();
}

void IntervalTimer::write_period(uint32_t v) {
    period_ = v;
    reschedule();
}

void IntervalTimer::reschedule() {
    sched_.disarm(expiry_);
    if (!running() || period_ == 0) return;
    if (count() >= period_) {
        // Already past the new period: it elapses now and the count restarts.
        start_tick_ = ticks_at(sched_.now()) - period_;
        // expire() adds the period back, so the count is 0 and its nested reschedule() arms the
        // event.
        expire();
        return;
    }
    sched_.arm(expiry_, cycle_of_tick(start_tick_ + period_));
}

void IntervalTimer::expire() {
    start_tick_ += period_;
    flag_ = true;
    ++expiries_;
    update_line();
    reschedule();
}

void IntervalTimer::update_line() { irq_.set_bit(line_bit_, flag_ && (control_ & kInterruptEnable) != 0); }

}  // namespace boardsim
