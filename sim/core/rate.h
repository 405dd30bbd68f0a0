// Events at a fixed rate on the CPU's clock (the AC-link frame, a UART byte,
// a timer tick), counted exactly over any length of run.
#pragma once
#include <cstdint>

namespace boardsim {

// Event n of a rate of `event_hz` on a CPU clock of `cpu_hz` falls at cycle
// ceil(n * cpu_hz / event_hz): the first cycle at or after its exact time.
// The two conversions agree: event n has happened by cycle c exactly when
// n <= events_by(c). Both are computed in 128 bits, so a run of any length
// neither drifts nor overflows (48 kHz on 50 MHz is 1041 2/3 cycles a frame,
// and the thirds add up instead of being rounded away per frame).
class Rate {
public:
    Rate(uint64_t cpu_hz, uint64_t event_hz) : cpu_hz_(cpu_hz ? cpu_hz : 1), event_hz_(event_hz ? event_hz : 1) {}

    uint64_t cpu_hz() const { return cpu_hz_; }
    uint64_t event_hz() const { return event_hz_; }

    // The cycle event n falls at.
    uint64_t cycle_of(uint64_t n) const {
        if (cpu_hz_ == event_hz_) return n;
        unsigned __int128 scaled = static_cast<unsigned __int128>(n) * cpu_hz_;
        return static_cast<uint64_t>((scaled + event_hz_ - 1) / event_hz_);
    }
    // How many events have fallen by cycle c (event 0 at cycle 0 not counted:
    // this is the index of the last event at or before c).
    uint64_t events_by(uint64_t c) const {
        if (cpu_hz_ == event_hz_) return c;
        return static_cast<uint64_t>(static_cast<unsigned __int128>(c) * event_hz_ / cpu_hz_);
    }
    // The first event index whose cycle is strictly after c.
    uint64_t next_after(uint64_t c) const { return events_by(c) + 1; }
    // The time of n events as a length, rounded to the nearest cycle: for a
    // device that times each event from the one before (a UART's byte, a
    // PS/2 byte), where the error stays within the one event.
    uint64_t cycles_nearest(uint64_t n) const {
        return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * cpu_hz_ + event_hz_ / 2) / event_hz_);
    }
    // Cycles in a duration given in microseconds, rounded to the nearest.
    uint64_t cycles_in_us(uint64_t microseconds) const {
        return static_cast<uint64_t>((static_cast<unsigned __int128>(microseconds) * cpu_hz_ + 500'000) / 1'000'000);
    }

private:
    uint64_t cpu_hz_;
    uint64_t event_hz_;
};

}  // namespace boardsim
