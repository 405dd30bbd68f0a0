#include "dev/led_word.h"

namespace boardsim {

const Register<LedWord> LedWord::kRegisters[] = {
    {kLeds, "leds", &LedWord::read_leds, &LedWord::write_leds},
    {kDirection, "direction", &LedWord::read_direction, &LedWord::write_direction},
};

bool LedWord::read(uint32_t offset, unsigned size, uint32_t& value) {
    return read_register(*this, kRegisters, offset, size, value);
}

bool LedWord::write(uint32_t offset, unsigned size, uint32_t value) {
    return write_register(*this, kRegisters, offset, size, value);
}

void LedWord::write_leds(uint32_t v) {
    leds_ = v;
    history_.push_back({sched_.now(), v});
}

}  // namespace boardsim
