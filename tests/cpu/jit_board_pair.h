// Two engines side by side: a bare board (CPU, bus, LED word, clock and
// interval timer at their board addresses) that runs with the translator or
// with the interpreter only, and a comparison of everything a program can
// leave behind, so a test can hold one engine to the other.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "board/address_map.h"
#include "bus/bus.h"
#include "core/irq_lines.h"
#include "core/scheduler.h"
#include "cpu/cpu.h"
#include "dev/clock.h"
#include "dev/interval_timer.h"
#include "dev/led_word.h"

namespace boardsim {

struct EngineBoard {
    static constexpr uint32_t kLedBase = address_map::kLeds.base;
    static constexpr uint32_t kClockBase = address_map::kClock.base;
    static constexpr uint32_t kTimerBase = address_map::kTimer.base;
    static constexpr unsigned kTimerLine = 7;
    static constexpr uint64_t kCpuHz = 50'000'000;  // one timer tick per cycle
    // The clock runs at one microsecond per cycle here, so that a read of it
    // tells the exact cycle it was made at.
    static constexpr uint64_t kClockHz = 1'000'000;

    Scheduler sched;
    IrqLines irq;
    Bus bus{sched};
    Cpu cpu{bus, sched, irq};
    LedWord leds{sched};
    Clock clock;
    IntervalTimer timer{sched, irq, kTimerLine, kCpuHz};

    // clock_cpu_hz: the CPU clock the board's clock counts its microseconds
    // on (kClockHz: one a cycle).
    explicit EngineBoard(bool translate, uint64_t clock_cpu_hz = kClockHz) : clock(sched, clock_cpu_hz) {
        bus.map(kLedBase, LedWord::kWindowSize, leds);
        bus.map(kClockBase, Clock::kWindowSize, clock);
        bus.map(kTimerBase, IntervalTimer::kWindowSize, timer);
        bus.enable_access_log(true);  // every device access and bus error, with its cycle
        cpu.set_jit(translate);
    }

    void place(uint32_t addr, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) bus.poke_word(addr + uint32_t(4 * i), words[i]);
    }

    // Interrupts on line 7 every `period` cycles from cycle 0.
    void start_timer(uint32_t period) {
        timer.write(IntervalTimer::kCount, 4, 0);
        timer.write(IntervalTimer::kPeriod, 4, period);
        timer.write(IntervalTimer::kControl, 4, IntervalTimer::kRun | IntervalTimer::kInterruptEnable);
    }

    // Deliver due events and run to the next deadline, again and again,
    // until the limit or another reason to stop.
    StopReason run(Cycle limit) {
        for (;;) {
            sched.run_due();
            StopReason r = cpu.run(limit);
            if (r != StopReason::Deadline || sched.now() >= limit) return r;
        }
    }
    // The same as the board runs it: events delivered inside the CPU's loop.
    StopReason run_with_events(Cycle limit) {
        sched.run_due();
        return cpu.run_with_events(limit);
    }
};

inline const char* stop_name(StopReason r) {
    switch (r) {
        case StopReason::Deadline: return "Deadline";
        case StopReason::Breakpoint: return "Breakpoint";
        case StopReason::Halted: return "Halted";
        case StopReason::Hazard: return "Hazard";
        case StopReason::Stopped: return "Stopped";
        case StopReason::Exception: return "Exception";
        case StopReason::Watchpoint: return "Watchpoint";
    }
    return "?";
}

// A RAM range to compare, [base, base + bytes).
struct RamRange {
    uint32_t base;
    uint32_t bytes;
};

// Every difference between the two boards' architectural state, counters,
// device traffic and the given RAM, one per line; empty when they agree.
inline std::string engine_differences(EngineBoard& a, EngineBoard& b, const std::vector<RamRange>& ram) {
    std::ostringstream out;
    out << std::hex;
    auto differ = [&](const char* what, uint64_t x, uint64_t y) {
        if (x != y) out << what << ": 0x" << x << " vs 0x" << y << "\n";
    };
    differ("cycle", a.sched.now(), b.sched.now());
    differ("pc", a.cpu.pc(), b.cpu.pc());
    for (unsigned n = 1; n < 32; ++n) {
        std::string name = "r" + std::to_string(n);
        differ(name.c_str(), a.cpu.gpr(n), b.cpu.gpr(n));
    }
    differ("hi", a.cpu.hi(), b.cpu.hi());
    differ("lo", a.cpu.lo(), b.cpu.lo());
    differ("BadVAddr", a.cpu.cp0(8), b.cpu.cp0(8));
    differ("Status", a.cpu.cp0(12), b.cpu.cp0(12));
    differ("Cause", a.cpu.cp0(13), b.cpu.cp0(13));
    differ("EPC", a.cpu.cp0(14), b.cpu.cp0(14));
    differ("instructions", a.cpu.instructions(), b.cpu.instructions());
    const ExceptionRecord &xa = a.cpu.last_exception(), &xb = b.cpu.last_exception();
    differ("last exception code", xa.code, xb.code);
    differ("last exception EPC", xa.epc, xb.epc);
    differ("last exception BadVAddr", xa.badvaddr, xb.badvaddr);
    differ("last exception in a delay slot", xa.in_delay_slot, xb.in_delay_slot);
    for (unsigned code = 0; code < 32; ++code) {
        std::string name = "exceptions(" + std::to_string(code) + ")";
        differ(name.c_str(), a.cpu.exceptions(code), b.cpu.exceptions(code));
    }
    for (unsigned fn = 0x20; fn <= 0x23; ++fn) {
        std::string name = "cache_ops(" + std::to_string(fn) + ")";
        differ(name.c_str(), a.cpu.cache_ops(fn), b.cpu.cache_ops(fn));
    }
    differ("timer expiries", a.timer.expiries(), b.timer.expiries());
    if (!(a.leds.history() == b.leds.history())) out << "LED stores differ (cycle or value)\n";
    // Device traffic and bus errors, in order, with cycles and values.
    const auto& log_a = a.bus.access_log();
    const auto& log_b = b.bus.access_log();
    differ("device accesses and bus errors", log_a.size(), log_b.size());
    for (size_t i = 0; i < std::min(log_a.size(), log_b.size()); ++i) {
        const BusAccess& x = log_a[i];
        const BusAccess& y = log_b[i];
        if (x.cycle != y.cycle || x.addr != y.addr || x.value != y.value || x.size != y.size || x.write != y.write ||
            x.error != y.error) {
            out << "device access " << std::dec << i << std::hex << ": " << (x.write ? "write" : "read") << " 0x"
                << x.addr << " = 0x" << x.value << " at cycle 0x" << x.cycle << (x.error ? " (bus error)" : "")
                << " vs " << (y.write ? "write" : "read") << " 0x" << y.addr << " = 0x" << y.value << " at cycle 0x"
                << y.cycle << (y.error ? " (bus error)" : "") << "\n";
            break;
        }
    }
    for (const RamRange& r : ram) {
        for (uint32_t addr = r.base; addr < r.base + r.bytes; addr += 4) {
            uint32_t x = a.bus.peek_word(addr), y = b.bus.peek_word(addr);
            if (x != y) out << "word 0x" << addr << ": 0x" << x << " vs 0x" << y << "\n";
        }
    }
    return out.str();
}

}  // namespace boardsim
