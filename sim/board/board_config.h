// The settings a board is built with: everything the run may vary.
#pragma once
#include <cstdint>

#include "core/rate.h"
#include "cpu/cpu.h"

namespace boardsim {

// What freshly touched RAM holds: zeros, one repeated word, or seeded garbage.
struct RamFill {
    enum class Kind { Zero, Word, Random };
    Kind kind = Kind::Zero;
    uint32_t word = 0;  // Kind::Word
    uint64_t seed = 0;  // Kind::Random

    static RamFill zero() { return {}; }
    static RamFill pattern(uint32_t w) { return {Kind::Word, w, 0}; }
    static RamFill random(uint64_t s) { return {Kind::Random, 0, s}; }
};

struct BoardConfig {
    // One instruction per cycle; every device derives its timing from this.
    uint64_t cpu_hz = 50'000'000;
    // Console line rate: 115200 baud, 8N1 = 10 bits on the wire per byte.
    uint32_t uart_baud = 115'200;
    uint32_t uart_bits_per_byte = 10;
    RamFill ram_fill;
    HazardMode hazards = HazardMode::Off;
    // Run every instruction in the interpreter: the translator stays off
    // (as it does by default under BOARDSIM_JIT=0).
    bool interpret_only = false;
    // What the clock registers read at cycle 0.
    uint64_t clock_start_seconds = 0;
    uint32_t clock_start_microseconds = 0;

    // One byte's time on the console line, in CPU cycles (rounded to
    // nearest: the UART times each byte from the one before).
    uint64_t uart_byte_cycles() const { return Rate(cpu_hz, uart_baud).cycles_nearest(uart_bits_per_byte); }
};

}  // namespace boardsim
