#include "dev/clock.h"

namespace boardsim {

namespace {
constexpr uint64_t kMicrosPerSecond = 1'000'000;
}

const Register<Clock> Clock::kRegisters[] = {
    {kMicroseconds, "microseconds", &Clock::read_us, &Clock::write_us},
    {kSeconds, "seconds", &Clock::read_s, &Clock::write_s},
};

Clock::Clock(Scheduler& sched, uint64_t cpu_hz, uint64_t start_seconds, uint32_t start_microseconds)
    : sched_(sched), cpu_hz_(cpu_hz ? cpu_hz : 1) {
    anchor_cycle_ = sched_.now();
    anchor_us_ = start_seconds * kMicrosPerSecond + start_microseconds;
}

bool Clock::read(uint32_t offset, unsigned size, uint32_t& value) {
    return read_register(*this, kRegisters, offset, size, value);
}

bool Clock::write(uint32_t offset, unsigned size, uint32_t value) {
    return write_register(*this, kRegisters, offset, size, value);
}

uint64_t Clock::now_microseconds() const {
    // Split so that long runs cannot overflow the multiplication.
    Cycle elapsed = sched_.now() - anchor_cycle_;
    uint64_t whole_seconds = elapsed / cpu_hz_;
    uint64_t rest = elapsed % cpu_hz_;
    return anchor_us_ + whole_seconds * kMicrosPerSecond + rest * kMicrosPerSecond / cpu_hz_;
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
