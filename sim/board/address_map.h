// The board's address map: where each device's window lies and the
// interrupt lines. The one place these are written: the board wires its
// devices by it, the tests use it, and a test holds it against the
// firmware's board header.
#pragma once
#include <cstdint>
#include <string_view>

#include "dev/ac97_controller.h"
#include "dev/clock.h"
#include "dev/display.h"
#include "dev/interval_timer.h"
#include "dev/led_word.h"
#include "dev/ps2_port.h"
#include "dev/uart.h"

namespace boardsim {

// One device window: [base, base + size). The gaps between windows
// (0xA0000010..17, beyond each UART's three registers, ...) answer nothing
// and so are bus errors.
struct MapEntry {
    std::string_view name;
    uint32_t base;
    uint32_t size;
};

namespace address_map {

inline constexpr MapEntry kLeds{"leds", 0xA0000000u, LedWord::kWindowSize};
inline constexpr MapEntry kClock{"clock", 0xA0000008u, Clock::kWindowSize};
inline constexpr MapEntry kTimer{"timer", 0xA0000018u, IntervalTimer::kWindowSize};
inline constexpr MapEntry kUart0{"uart0", 0xA0010000u, Uart::kWindowSize};
inline constexpr MapEntry kUart1{"uart1", 0xA0010100u, Uart::kWindowSize};
inline constexpr MapEntry kPs2_0{"ps2_0", 0xA0010200u, Ps2Port::kWindowSize};
inline constexpr MapEntry kPs2_1{"ps2_1", 0xA0010300u, Ps2Port::kWindowSize};
inline constexpr MapEntry kDisplay{"display", 0xA0030000u, Display::kWindowSize};
inline constexpr MapEntry kAc97{"ac97", 0xA0040000u, Ac97Controller::kWindowSize};

inline constexpr MapEntry kAll[] = {kLeds, kClock, kTimer, kUart0, kUart1, kPs2_0, kPs2_1, kDisplay, kAc97};

// Interrupt lines the devices drive (Cause IP2..IP7).
inline constexpr unsigned kAc97Line = 5;
inline constexpr unsigned kTimerLine = 7;

}  // namespace address_map
}  // namespace boardsim
