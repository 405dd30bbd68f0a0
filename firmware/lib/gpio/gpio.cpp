// Bit-field access to a bank of 32-bit GPIO registers through a handle.
#include "libsys.h"

namespace {
// The architecture takes shift counts modulo 32; say so for the compiler.
uint32_t field_mask(uint32_t mask, uint32_t shift) { return mask << (shift & 31u); }
}  // namespace

extern "C" {

int gpio_init(gpio_if* gpio, volatile uint32_t* base) {
    gpio->base = base;
    return 0;
}

int gpio_clean(gpio_if*) { return 0; }

int gpio_write(gpio_if* gpio, uint32_t mask, uint32_t shift, uint32_t index, uint32_t value) {
    volatile uint32_t* reg = gpio->base + index;
    uint32_t old = *reg;
    *reg = (old & ~field_mask(mask, shift)) | field_mask(value & mask, shift);
    return 0;
}

int gpio_read(gpio_if* gpio, uint32_t mask, uint32_t shift, uint32_t index, uint32_t* value) {
    *value = (gpio->base[index] & field_mask(mask, shift)) >> (shift & 31u);
    return 0;
}

}  // extern "C"
