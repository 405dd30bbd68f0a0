// The GPIO bank that drives the board's LEDs.
#pragma once
#include <cstdint>
#include <vector>

#include "core/scheduler.h"
#include "dev/register_device.h"

namespace boardsim {

// Two registers: +0 the LED word (reads back what was written), +4 the pin
// direction word, plain storage (every pin of this bank is an output; the
// register exists so that code setting it up does not fault). Every store to
// the LED word is kept with its cycle, including stores of an unchanged value.
class LedWord : public RegisterDevice<LedWord> {
public:
    static constexpr uint32_t kLeds = 0x0, kDirection = 0x4;
    static constexpr uint32_t kWindowSize = 8;

    struct Change {
        Cycle cycle;
        uint32_t value;
        bool operator==(const Change& o) const { return cycle == o.cycle && value == o.value; }
    };

    explicit LedWord(Scheduler& sched);

    // Reads change nothing here: a debugger may look.
    bool peek(uint32_t offset, unsigned size, uint32_t& value) override { return read(offset, size, value); }

    uint32_t value() const { return leds_; }
    const std::vector<Change>& history() const { return history_; }
    // A long run that has looked at the stores so far drops them, so that
    // firmware toggling LEDs for hours does not grow the host's memory.
    void clear_history() { history_.clear(); }

private:
    uint32_t read_leds() { return leds_; }
    void write_leds(uint32_t v);
    uint32_t read_direction() { return direction_; }
    void write_direction(uint32_t v) { direction_ = v; }

    static const Register<LedWord> kRegisters[];

    Scheduler& sched_;
    uint32_t leds_ = 0;
    uint32_t direction_ = 0;
    std::vector<Change> history_;
};

}  // namespace boardsim
