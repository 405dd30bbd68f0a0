#include "dev/clock.h"

namespace boardsim {

namespace {
constexpr uint64_t kMicrosPerSecond = 1'000'000;
}

using R = Register<Clock>;

const R Clock::kRegisters[] = {
    R::single<&Clock::read_us, &Clock::write_us>("microseconds", kMicroseconds),
    R::single<&Clock::read_s, &Clock::write_s>("seconds", kSeconds),
};

Clock::Clock(Scheduler& sched, uint64_t cpu_hz, uint64_t start_seconds, uint32_t start_microseconds)
    : RegisterDevice("clock", kRegisters), sched_(sched), microsecond_(cpu_hz, kMicrosPerSecond) {
    anchor_cycle_ = sched_.now();
    anchor_us_ = start_seconds * kMicrosPerSecond + start_microseconds;
}

uint64_t Clock::now_microseconds() const {
    // The microseconds wholly elapsed since the anchor.
    return anchor_us_ + microsecond_.events_by(sched_.now() - anchor_cycle_);
}

void Clock::set_microseconds_since_epoch(uint64_t us) {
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
