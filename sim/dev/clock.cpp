/*
 * Works out the time of day on demand from the cycle count, by adding the microseconds elapsed
 * since an anchor to the anchor's own total. A register write takes the present time, replaces its
 * own part and sets a new anchor. The quiet readers and the bounds tell a caller how long, or
 * within which limits, a value holds.
 */
#include "dev/clock.h"

namespace boardsim {

namespace {
constexpr uint64_t kMicrosPerSecond = 1'000'000;
}

using R = Register<Clock>;

const R Clock::kRegisters[] = {
    R::single<&Clock::read_us, &Clock::write_us>("microseconds", kMicroseconds).quiet<&Clock::peek_us>(),
    R::single<&Clock::read_s, &Clock::write_s>("seconds", kSeconds).quiet<&Clock::peek_s>(),
};

Clock::Clock(Scheduler& sched, uint64_t cpu_hz, uint64_t start_seconds, uint32_t start_microseconds)
    : RegisterDevice("clock", kRegisters), sched_(sched), microsecond_(cpu_hz, kMicrosPerSecond) {
    anchor_cycle_ = sched_.now();
    // Microseconds of a million or more carry: a start of 10 s and 1,500,000 reads as 11 and
    // 500,000.
    anchor_us_ = start_seconds * kMicrosPerSecond + start_microseconds;
}

uint64_t Clock::now_microseconds() const { return microseconds_at(sched_.now()); }

uint64_t Clock::microseconds_at(Cycle c) const {
    // The microseconds wholly elapsed since the anchor.
    return anchor_us_ + microsecond_.events_by(c - anchor_cycle_);
}

bool Clock::quiet_bounds(uint32_t offset, uint64_t from, uint64_t to, uint32_t& least, uint32_t& greatest) {
    // A cycle before the anchor has no elapsed time to count, so no bounds are given.
    if (from < anchor_cycle_ || to < from) return false;
    const uint64_t first = microseconds_at(from), last = microseconds_at(to);
    if (offset == kSeconds) {
        // Not where the count of seconds passes 32 bits and starts again.
        if ((first / kMicrosPerSecond) >> 32 != (last / kMicrosPerSecond) >> 32) return false;
        least = static_cast<uint32_t>(first / kMicrosPerSecond);
        greatest = static_cast<uint32_t>(last / kMicrosPerSecond);
        return true;
    }
    if (offset != kMicroseconds) return false;
    if (first / kMicrosPerSecond == last / kMicrosPerSecond) {
        least = static_cast<uint32_t>(first % kMicrosPerSecond);
        greatest = static_cast<uint32_t>(last % kMicrosPerSecond);
    } else {
        // From 1,999,990 to 2,000,005 the register passes 999,999 and restarts at 0, so the end
        // values 999,990 and 5 bound nothing.
        least = 0;
        greatest = static_cast<uint32_t>(kMicrosPerSecond - 1);
    }
    return true;
}

Cycle Clock::next_microsecond() const {
    uint64_t elapsed = microsecond_.events_by(sched_.now() - anchor_cycle_);
    // Events count from the anchor, not from cycle 0, so its cycle is added back.
    return anchor_cycle_ + microsecond_.cycle_of(elapsed + 1);
}

uint32_t Clock::peek_us(uint64_t& stable_until) {
    stable_until = next_microsecond();
    return read_us();
}

uint32_t Clock::peek_s(uint64_t& stable_until) {
    // The seconds change with the microsecond that ends the second.
    stable_until = next_microsecond();
    // The promise is shorter than it could be: the seconds usually outlast the next microsecond.
    return read_s();
}

void Clock::set_microseconds_since_epoch(uint64_t us) {
    // Both halves of the anchor must change together. The part of a microsecond already run is
    // dropped.
    anchor_cycle_ = sched_.now();
    anchor_us_ = us;
}

void Clock::write_us(uint32_t v) {
    uint64_t seconds = now_microseconds() / kMicrosPerSecond;
    set_microseconds_since_epoch(seconds * kMicrosPerSecond + v);
}

void Clock::write_s(uint32_t v) {
    uint64_t micros = now_microseconds() % kMicrosPerSecond;
    set_microseconds_since_epoch(uint64_t{v} * kMicrosPerSecond + micros);
}

}  // namespace boardsim
