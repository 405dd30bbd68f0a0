// The R3000 core of the board: MIPS I user instruction set, coprocessor 0,
// exceptions, R3000 load delays, and a hazard checker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "core/irq_lines.h"
#include "core/scheduler.h"

namespace boardsim {

enum class HazardMode { Off, Warn, Error };

// Why run() returned.
enum class StopReason {
    Deadline,  // reached the cycle limit or the scheduler's deadline
    Breakpoint,  // pc hit a breakpoint (before executing it)
    Halted,  // jump-to-self with interrupts that can never be taken
    Hazard,  // hazard checker in Error mode found a hazard (see last_hazard())
    Stopped,  // stop() was called (from a device callback or a hook)
    Exception,  // an exception set to stop was taken (see set_exception_stops())
    Watchpoint,  // the access watch asked to stop before a load or store
};

// A load or store as the access watch sees it, before it runs: the bytes it
// touches, [addr, addr + size).
struct MemoryAccess {
    uint32_t pc;
    uint32_t addr;
    uint32_t size;
    bool write;
};

struct Hazard {
    uint32_t pc;  // the instruction that reads too early
    std::string message;  // e.g. "reads $v0 in the load delay slot of 0x40000124"
};

// Exception codes as Cause.ExcCode holds them.
enum ExcCode : uint32_t {
    // clang-format off
    kExcInt = 0, kExcAdEL = 4, kExcAdES = 5, kExcIBE = 6, kExcDBE = 7, kExcSys = 8,
    kExcBp = 9, kExcRI = 10, kExcCpU = 11, kExcOv = 12,
    // clang-format on
};

constexpr uint32_t kExceptionVector = 0x40000080u;

// An exception as the CPU took it: what coprocessor 0 recorded on entry.
struct ExceptionRecord {
    uint32_t code = 0;  // Cause.ExcCode
    uint32_t epc = 0;  // the faulting instruction, or the branch before it
    uint32_t badvaddr = 0;  // BadVAddr; set by address errors (AdEL, AdES) only
    bool in_delay_slot = false;
};

class Cpu {
public:
    Cpu(Bus& bus, Scheduler& sched, IrqLines& irq);
    ~Cpu();

    // Processor reset: pc = entry, Status with BEV clear, IEc = 0, KUc = 0,
    // Cause 0, no pending load.
    void reset(uint32_t entry);

    // Execute until the cycle count reaches `limit`, the scheduler's deadline,
    // or a stop condition. Interrupt lines are sampled on entry and whenever
    // the loop is broken by the scheduler; writes to Status or Cause (mtc0,
    // lwc0, rfe) and device accesses that leave an interrupt pending are
    // followed by a check as well. Each instruction takes one cycle, also one
    // that raises an exception (it does not retire); entering an interrupt
    // takes none. The scheduler's now() advances with the cycle count.
    // Halted leaves pc at the branch of the idle loop, not executed.
    StopReason run(Cycle limit);
    // As run(), but the scheduler's events are delivered (run_due) from
    // inside the loop whenever their deadline comes before `limit`, so the
    // run returns only at `limit` or a stop condition. This is how the board
    // runs: an interrupt is taken without leaving the loop.
    StopReason run_with_events(Cycle limit);
    // Execute exactly one instruction (or take one pending interrupt, which
    // runs nothing), ignoring the deadline and a breakpoint at pc; returns
    // Deadline unless the instruction halts, stops or trips the checker.
    StopReason step();
    // Safe to call from device callbacks: run() returns Stopped after the
    // current instruction. Called between runs, the next run() returns
    // Stopped at once.
    void stop();

    // Architectural state.
    uint32_t pc() const;
    void set_pc(uint32_t pc);  // also clears any pending branch / load delay
    uint32_t gpr(unsigned n) const;
    void set_gpr(unsigned n, uint32_t v);  // n = 0 is ignored
    uint32_t hi() const;
    uint32_t lo() const;
    void set_hi(uint32_t v);
    void set_lo(uint32_t v);
    // CP0 by register number: 8 BadVAddr, 12 Status, 13 Cause, 14 EPC,
    // 15 PRId, 31 TR. Others read as 0 and ignore writes.
    uint32_t cp0(unsigned reg) const;
    void set_cp0(unsigned reg, uint32_t v);

    // Retired instructions since reset; an idle loop skipped ahead counts as
    // having run.
    uint64_t instructions() const;
    uint64_t cache_ops(unsigned function) const;  // count of cache functions 0x20..0x23
    uint64_t exceptions(unsigned code) const;  // exceptions taken, by code
    // The last exception taken since reset, interrupts included; all zero
    // before the first (exceptions() counts them).
    const ExceptionRecord& last_exception() const;

    void set_hazard_mode(HazardMode m);
    HazardMode hazard_mode() const;
    // Called for every hazard in Warn and Error mode.
    void set_hazard_handler(std::function<void(const Hazard&)> h);
    const Hazard& last_hazard() const;

    // Execution engine. With the translator on (the default where the host
    // is x86-64), straight runs of instructions up to and including a branch
    // and its delay slot are compiled into host code when they first run;
    // the interpreter runs whatever the translator leaves out. With the
    // hazard checker on, blocks hold nothing it must see (an mfhi/mflo stays
    // in a block only where the two instructions after it do too and write
    // no HI/LO, and loads are never read early), so it checks what the
    // interpreter runs. Either way the results are the same, down to the
    // cycle an interrupt is taken at. BOARDSIM_JIT=0 (or "off") in
    // the environment makes "off" the default for every CPU the process
    // creates; set_jit(true) still turns it on.
    void set_jit(bool on);
    bool jit() const;  // false where the host has no translator
    static bool jit_supported();
    uint64_t jit_blocks() const;  // blocks compiled since construction
    uint64_t jit_instructions() const;  // instructions retired in compiled blocks
    // Compiled code lives in one arena (64 MiB); when it is full, every
    // block is dropped and compiling starts afresh. A smaller capacity
    // drops everything compiled so far.
    void set_jit_code_bytes(size_t bytes);
    size_t jit_code_bytes() const;
    uint64_t jit_flushes() const;  // times the arena was emptied
    uint64_t jit_faults() const;  // runs the translator failed to compile (a fault of its own)

    // Wait loops: a loop that reads RAM, the quiet registers of devices and
    // the clock, and whose iterations leave the registers they read and
    // memory as they found them (stores of the values already held, a
    // register saved on the stack around a call and restored), is skipped
    // ahead whole iterations at a time, to the next event that could change
    // what it reads, ending in the state running them would (registers,
    // memory, cycle, the reads the devices count and the access log). On by
    // default.
    void set_wait_loop_skipping(bool on);
    uint64_t wait_loop_cycles_skipped() const;

    // Once, when the CPU first runs an instruction outside the ranges
    // [first, second) (the image's loaded segments), `report` is called
    // with its address and what led there ("the jr $ra at 0x40000120",
    // "running on past the end of a loaded segment", with the last
    // exception taken if any). Checked where words are decoded or compiled,
    // which is where code first runs.
    void watch_code(std::vector<std::pair<uint32_t, uint32_t>> ranges,
                    std::function<void(uint32_t pc, const std::string& how)> report);

    // Breakpoints stop run() before the instruction at pc executes; the next
    // run() from there executes it.
    void add_breakpoint(uint32_t pc);
    void remove_breakpoint(uint32_t pc);
    void clear_breakpoints();

    // Debugger support. An exception whose code has its bit set in `mask`
    // (bit n for ExcCode n) ends run() right after it is taken: pc is at the
    // exception vector, EPC, Cause and BadVAddr say what happened, and
    // run() returns Exception with the code in stopped_exception(). The
    // check is made only when an exception is raised (interrupts never stop).
    void set_exception_stops(uint32_t mask);
    uint32_t stopped_exception() const;
    // While a watch is set, every instruction runs in the interpreter (the
    // translator is off) and each load and store is shown to it before it
    // runs; when it answers true, run() returns Watchpoint with pc at that
    // instruction, not yet run. Without one, nothing is checked.
    void set_access_watch(std::function<bool(const MemoryAccess&)> watch);
    // While a trace is set (profiles, coverage), every instruction runs in
    // the interpreter and the trace sees each one before it runs: its pc and
    // the cycle it starts at. Without one, nothing is traced.
    void set_trace(std::function<void(uint32_t pc, Cycle cycle)> trace);

    // A device register that takes word stores with nothing of the bus but
    // the call (a sample FIFO, an acknowledge): a store to `addr` calls
    // `store(device, value)` directly, past the bus's window search and
    // dispatch. It must do what the device's write(offset, 4, value) does,
    // which always succeeds, and write no RAM. It reads the time (the
    // scheduler's now()) only when `use` has kPortReadsTime: then the clock
    // is moved to the store's cycle for it, as for any device access; else
    // it is not. While the bus logs accesses (as it stands when a run starts),
    // stores go through the bus as all others. Up to kStorePorts of them.
    // The call returns true when the store may have made an interrupt
    // pending or changed the device events (raised a line; scheduled, armed
    // or cancelled an event; asked the CPU to stop): the CPU then looks at
    // both, as after any device access. False when it changed only the
    // device's own state or lowered a line. It is looked at only when `use`
    // has kPortMayLook; a port without it says its call never returns true,
    // and compiled code does not test what it returns.
    using PortStore = bool (*)(void* device, uint32_t value);
    static constexpr unsigned kStorePorts = 4;
    static constexpr unsigned kPortReadsTime = 1, kPortMayLook = 2;
    void add_store_port(uint32_t addr, PortStore store, void* device, unsigned use);

    // A device register whose word loads change nothing but the device's own
    // state (no line, no event, no stop; a status register): a word load from
    // `addr` calls `load(device)` directly, with the clock at the load's
    // cycle, past the bus's window search and dispatch. It must return what
    // the device's read(offset, 4, value) gives, which always succeeds.
    // While the bus logs accesses, loads go through the bus as all others.
    using PortLoad = uint32_t (*)(void* device);
    static constexpr unsigned kLoadPorts = 2;
    void add_load_port(uint32_t addr, PortLoad load, void* device);

    // Processor identification as PRId reads it.
    static constexpr uint32_t kPrid = 0x00000230u;  // R3000A: implementation 2, revision 3.0

private:
    void debug_hooks_changed(bool were_set);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace boardsim
