#include "board/board.h"

#include <algorithm>

namespace boardsim {

Board::Board(const BoardConfig& config)
    : config_(config),
      irq_(sched_),
      bus_(sched_),
      cpu_(bus_, sched_, irq_),
      leds_(sched_),
      clock_(sched_, config.cpu_hz, config.clock_start_seconds, config.clock_start_microseconds),
      timer_(sched_, irq_, kTimerLine, config.cpu_hz),
      display_(sched_),
      uart0_("uart0", sched_, config.uart_byte_cycles()),
      uart1_("uart1", sched_, config.uart_byte_cycles()),
      ps2_0_("ps2_0", sched_, config.cpu_hz),
      ps2_1_("ps2_1", sched_, config.cpu_hz) {
    // The board's address map: the only place device addresses are written.
    // The gaps between windows (0xA0000010..17, beyond each UART's 0x100
    // bytes, ...) answer nothing and so are bus errors.
    map_ = {
        {"leds", 0xA0000000u, LedWord::kWindowSize, -1, &leds_},
        {"clock", 0xA0000008u, Clock::kWindowSize, -1, &clock_},
        {"timer", 0xA0000018u, IntervalTimer::kWindowSize, static_cast<int>(kTimerLine), &timer_},
        {"uart0", 0xA0010000u, Uart::kWindowSize, -1, &uart0_},
        {"uart1", 0xA0010100u, Uart::kWindowSize, -1, &uart1_},
        {"display", 0xA0030000u, Display::kWindowSize, -1, &display_},
        {"ps2_0", 0xA0010200u, Ps2Port::kWindowSize, -1, &ps2_0_},
        {"ps2_1", 0xA0010300u, Ps2Port::kWindowSize, -1, &ps2_1_},
    };
    for (const MapEntry& e : map_) bus_.map(e.base, e.size, *e.device);

    switch (config.ram_fill.kind) {
        case RamFill::Kind::Zero: bus_.set_fill_pattern(0); break;
        case RamFill::Kind::Word: bus_.set_fill_pattern(config.ram_fill.word); break;
        case RamFill::Kind::Random: bus_.set_fill_random(config.ram_fill.seed); break;
    }
    cpu_.set_hazard_mode(config.hazards);
    if (config.interpret_only) cpu_.set_jit(false);
    reset(kEntry);
}

Board::~Board() = default;

void Board::reset(uint32_t entry) {
    cpu_.reset(entry);
    cpu_.set_gpr(29, kInitialSp);
}

StopReason Board::run(Cycle limit) {
    for (;;) {
        sched_.run_due();
        if (sched_.now() >= limit) return StopReason::Deadline;
        StopReason r = cpu_.run_with_events(limit);
        if (r != StopReason::Deadline) return r;
    }
}

}  // namespace boardsim
