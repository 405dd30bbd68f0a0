// The board: the processor, the bus, the time base, the interrupt lines and
// every device, wired by one address map.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "board/address_map.h"
#include "board/board_config.h"
#include "bus/bus.h"
#include "core/irq_lines.h"
#include "core/scheduler.h"
#include "cpu/cpu.h"
#include "dev/ac97_controller.h"
#include "dev/clock.h"
#include "dev/display.h"
#include "dev/interval_timer.h"
#include "dev/led_word.h"
#include "dev/ps2_port.h"
#include "dev/uart.h"

namespace boardsim {

class Board {
public:
    static constexpr uint32_t kEntry = 0x40000000u;
    static constexpr uint32_t kInitialSp = 0x7FFFEFF0u;
    static constexpr unsigned kTimerLine = address_map::kTimerLine;
    static constexpr unsigned kAc97Line = address_map::kAc97Line;

    explicit Board(const BoardConfig& config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& config() const { return config_; }
    Scheduler& scheduler() { return sched_; }
    IrqLines& irq() { return irq_; }
    Bus& bus() { return bus_; }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    Cycle now() const { return sched_.now(); }

    Uart& uart(unsigned n) { return n == 0 ? uart0_ : uart1_; }
    Ps2Port& ps2(unsigned n) { return n == 0 ? ps2_0_ : ps2_1_; }
    LedWord& leds() { return leds_; }
    Display& display() { return display_; }
    Clock& clock() { return clock_; }
    IntervalTimer& timer() { return timer_; }
    Ac97Controller& ac97() { return ac97_; }

    // Processor reset as the board does it: pc = entry, sp = kInitialSp.
    // The board enters every image at kEntry whatever its ELF header names,
    // as the real board does, so an image linked with its start elsewhere
    // fails as it would there.
    void reset(uint32_t entry = kEntry);

    // Runs until the cycle count reaches `limit` or the CPU stops for another
    // reason (breakpoint, halt, hazard, stop()). Device events are delivered
    // between CPU slices; the result is Deadline only when `limit` is reached.
    StopReason run(Cycle limit);

private:
    BoardConfig config_;
    Scheduler sched_;
    IrqLines irq_;
    Bus bus_;
    Cpu cpu_;
    LedWord leds_;
    Clock clock_;
    IntervalTimer timer_;
    Display display_;
    Uart uart0_;
    Uart uart1_;
    Ps2Port ps2_0_;
    Ps2Port ps2_1_;
    Ac97Controller ac97_;
};

}  // namespace boardsim
