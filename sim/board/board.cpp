/*
 * Builds the simulated machine and drives it. Construction ties the CPU, bus and devices to one
 * scheduler, maps the device windows, applies the configuration and ends in a processor reset.
 * After that, run() alternates between delivering scheduled events and letting the CPU execute.
 */
#include "board/board.h"

#include <algorithm>
#include <utility>

namespace boardsim {

// Members initialise in the order board.h declares them, so the scheduler, interrupt lines and bus
// must stay ahead of what refers to them. At the default rates a UART byte lasts 50,000,000 * 10 /
// 115,200, rounded to 4340 cycles.
Board::Board(const BoardConfig& config)
    : config_(config), bus_(sched_), cpu_(bus_, sched_, irq_), leds_(sched_),
      clock_(sched_, config.cpu_hz, config.clock_start_seconds, config.clock_start_microseconds),
      timer_(sched_, irq_, kTimerLine, config.cpu_hz), display_(sched_),
      uart0_(address_map::kUart0.name, sched_, config.uart_byte_cycles()),
      uart1_(address_map::kUart1.name, sched_, config.uart_byte_cycles()),
      ps2_0_(address_map::kPs2_0.name, sched_, config.cpu_hz), ps2_1_(address_map::kPs2_1.name, sched_, config.cpu_hz),
      ac97_(sched_, irq_, kAc97Line, config.cpu_hz) {
    namespace map = address_map;
    const std::pair<const MapEntry&, Device&> wiring[] = {
        {map::kLeds, leds_},   {map::kClock, clock_},     {map::kTimer, timer_},
        {map::kUart0, uart0_}, {map::kUart1, uart1_},     {map::kPs2_0, ps2_0_},
        {map::kPs2_1, ps2_1_}, {map::kDisplay, display_}, {map::kAc97, ac97_},
    };
    for (const auto& [window, device] : wiring) bus_.map(window.base, window.size, device);
    // What every sample and timer interrupt stores to, and what every
    // character on the text screen polls and stores to, reached directly.
    cpu_.add_store_port(map::kAc97.base + Ac97Controller::kOut, &Ac97Controller::store_out, &ac97_, 0);
    cpu_.add_store_port(map::kTimer.base + IntervalTimer::kFlag, &IntervalTimer::store_flag, &timer_, 0);
    cpu_.add_store_port(map::kDisplay.base + Display::kCharacter, &Display::store_character, &display_,
                        Cpu::kPortReadsTime);
    cpu_.add_load_port(map::kDisplay.base + Display::kControl, &Display::load_control, &display_);
    // The display fetches its framebuffer from RAM as its scan-out would.
    display_.set_memory([this](uint32_t addr, uint32_t* words, size_t count) {
        for (size_t i = 0; i < count;) {
            uint32_t a = addr + uint32_t(4 * i);
            // Host pointers are taken page by page, so a run stops at the page end: from
            // 0x4000FFF8, two words remain before the next lookup.
            size_t in_page = (Bus::kPageSize - (a & (Bus::kPageSize - 1))) / 4;
            size_t n = std::min(count - i, in_page);
            if (Bus::is_ram(a) && (a & 3) == 0)
                std::copy_n(bus_.ram_page(a) + ((a & (Bus::kPageSize - 1)) >> 2), n, words + i);
            else
                for (size_t k = 0; k < n; ++k) words[i + k] = bus_.peek_word(a + uint32_t(4 * k));
            i += n;
        }
    });

    // The fill reaches only pages not yet touched, so it is chosen before anything is loaded.
    switch (config.ram_fill.kind) {
        case RamFill::Kind::Zero: bus_.set_fill_pattern(0); break;
        case RamFill::Kind::Word: bus_.set_fill_pattern(config.ram_fill.word); break;
        case RamFill::Kind::Random: bus_.set_fill_random(config.ram_fill.seed); break;
    }
    cpu_.set_hazard_mode(config.hazards);
    // When false, the CPU's own default stands, so BOARDSIM_JIT=0 still counts.
    if (config.interpret_only) cpu_.set_jit(false);
    reset(kEntry);
}

Board::~Board() = default;

void Board::reset(uint32_t entry) {
    cpu_.reset(entry);
    // Register 29 is the stack pointer, set after the CPU reset so that the reset cannot overwrite
    // it.
    cpu_.set_gpr(29, kInitialSp);
}

StopReason Board::run(Cycle limit) {
    for (;;) {
        // Events come before the limit check, so one due exactly at `limit` is still delivered.
        sched_.run_due();
        if (sched_.now() >= limit) return StopReason::Deadline;
        StopReason r = cpu_.run_with_events(limit);
        if (r != StopReason::Deadline) return r;
    }
}

}  // namespace boardsim
