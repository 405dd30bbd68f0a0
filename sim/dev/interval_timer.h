// The interval timer: a 50 MHz counter that raises an interrupt line each
// time it reaches its period.
#pragma once
#include <cstdint>

#include "core/irq_lines.h"
#include "core/rate.h"
#include "core/scheduler.h"
#include "dev/register_device.h"

namespace boardsim {

// The timer counts at its own 50 MHz whatever the CPU clock is. It is event
// driven: it remembers when it started counting and schedules its next
// expiry, so it costs nothing between expiries.
//
// Behaviour the board leaves open, decided here:
// - Period 0 never elapses: the count runs free and wraps at 2^32.
// - Writing the period or the count while running takes effect at once:
//   the next expiry is recomputed from the current count. If the count is
//   already at or past a newly written period, the period elapses at once.
// - Stopping (control bit 0 clear) freezes the count; it resumes from there.
// - Clearing the interrupt enable lowers the line but keeps the flag; setting
//   it again with the flag still set raises the line again (a level).
// - Reads of control and period return what was written.
class IntervalTimer : public RegisterDevice<IntervalTimer> {
public:
    static constexpr uint32_t kControl = 0x00, kFlag = 0x04, kCount = 0x08, kPeriod = 0x18;
    static constexpr uint32_t kWindowSize = 0x1C;
    static constexpr uint32_t kRun = 0x1, kInterruptEnable = 0x2;
    static constexpr uint32_t kElapsed = 0x1;
    static constexpr uint64_t kTimerHz = 50'000'000;

    IntervalTimer(Scheduler& sched, IrqLines& irq, unsigned line, uint64_t cpu_hz);

    // Reads change nothing here: a debugger may look.
    bool peek(uint32_t offset, unsigned size, uint32_t& value) override { return read(offset, size, value); }

    // The flag register's word store (the acknowledge), for a CPU that
    // stores to it directly (Cpu::add_store_port). It can only clear the
    // flag, so line 7 can only fall, and it moves no event: the CPU need
    // not look. It reads no time.
    static bool store_flag(void* self, uint32_t v) {
        static_cast<IntervalTimer*>(self)->write_flag(v);
        return false;
    }

    uint32_t count() const;
    bool flag() const { return flag_; }
    bool running() const { return (control_ & kRun) != 0; }
    uint64_t expiries() const { return expiries_; }
    unsigned line() const { return line_; }

private:
    uint32_t read_control() { return control_; }
    void write_control(uint32_t v);
    uint32_t read_flag() { return flag_ ? kElapsed : 0; }
    void write_flag(uint32_t v);
    uint32_t read_count() { return count(); }
    uint32_t peek_count(uint64_t& stable_until);
    void write_count(uint32_t v);
    uint32_t read_period() { return period_; }
    void write_period(uint32_t v);

    uint64_t ticks_at(Cycle c) const { return tick_.events_by(c); }  // timer ticks elapsed by cycle c
    Cycle cycle_of_tick(uint64_t tick) const { return tick_.cycle_of(tick); }  // first cycle tick has passed by
    void set_count(uint32_t v);  // restart counting from v (running or not)
    void reschedule();
    void expire();
    void update_line();

    static const Register<IntervalTimer> kRegisters[];

    Scheduler& sched_;
    IrqLines& irq_;
    unsigned line_;
    uint32_t line_bit_;  // its Cause bit
    Rate tick_;  // the timer's clock on the CPU's
    uint32_t control_ = 0;
    uint32_t period_ = 0;
    bool flag_ = false;
    uint32_t frozen_count_ = 0;  // the count while stopped
    uint64_t start_tick_ = 0;  // while running: tick at which the count was 0
    Scheduler::Recurring expiry_;
    uint64_t expiries_ = 0;
};

}  // namespace boardsim
