// The board's time-of-day clock: microseconds and seconds, derived from the
// cycle time base, settable by the firmware.
#pragma once
#include <cstdint>

#include "core/rate.h"
#include "core/scheduler.h"
#include "dev/register_device.h"

namespace boardsim {

// The clock keeps (cycle, microseconds-since-epoch) as its anchor and runs
// from it at the CPU clock rate. A write to one register sets that part of
// the time as it stands at the write and leaves the other part as it is, and
// the clock keeps running from the result; so writing microseconds and then
// seconds sets the full time. A microseconds value of 1,000,000 or more
// carries into the seconds, as a timeval normalises.
class Clock : public RegisterDevice<Clock> {
public:
    static constexpr uint32_t kMicroseconds = 0x0, kSeconds = 0x4;
    static constexpr uint32_t kWindowSize = 8;

    Clock(Scheduler& sched, uint64_t cpu_hz, uint64_t start_seconds = 0, uint32_t start_microseconds = 0);

    // Reads change nothing here: a debugger may look.
    bool peek(uint32_t offset, unsigned size, uint32_t& value) override { return read(offset, size, value); }

    // Both registers only count up between writes, but where a second ends
    // the microseconds go back to 0.
    bool quiet_bounds(uint32_t offset, uint64_t from, uint64_t to, uint32_t& least, uint32_t& greatest) override;

    // Time as the registers would read it now, in microseconds.
    uint64_t now_microseconds() const;
    void set_microseconds_since_epoch(uint64_t us);

private:
    uint32_t read_us() { return static_cast<uint32_t>(now_microseconds() % 1'000'000); }
    uint32_t read_s() { return static_cast<uint32_t>(now_microseconds() / 1'000'000); }
    void write_us(uint32_t v);
    void write_s(uint32_t v);
    // The first cycle at which another microsecond has elapsed.
    Cycle next_microsecond() const;
    uint64_t microseconds_at(Cycle c) const;
    uint32_t peek_us(uint64_t& stable_until);
    uint32_t peek_s(uint64_t& stable_until);

    static const Register<Clock> kRegisters[];

    Scheduler& sched_;
    Rate microsecond_;  // microseconds on the CPU's clock
    Cycle anchor_cycle_ = 0;
    uint64_t anchor_us_ = 0;
};

}  // namespace boardsim
