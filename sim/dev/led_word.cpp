/*
 * Stores two words for reading back and appends each LED store to a history, stamped with the
 * scheduler's current cycle, until the history is cleared.
 */
#include "dev/led_word.h"

namespace boardsim {

using R = Register<LedWord>;

const R LedWord::kRegisters[] = {
    R::single<&LedWord::read_leds, &LedWord::write_leds>("leds", kLeds).quiet(),
    R::single<&LedWord::read_direction, &LedWord::write_direction>("direction", kDirection).quiet(),
};

LedWord::LedWord(Scheduler& sched) : RegisterDevice("leds", kRegisters), sched_(sched) {}

void LedWord::write_leds(uint32_t v) {
    leds_ = v;
    history_.push_back({sched_.now(), v});
}

}  // namespace boardsim
