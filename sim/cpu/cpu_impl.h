// The CPU's inside, shared by the files that implement it: cpu.cpp (state,
// run loop, API), interpreter.cpp (the interpreter loop), hazard_checker.cpp,
// and the translator's slow paths (jit/slow_paths.cpp). The memory paths the
// interpreter and the slow paths share are defined here, to be inlined.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bus/byte_lanes.h"
#include "cpu/cop0.h"
#include "cpu/cpu.h"
#include "cpu/decoded_insn.h"
#include "cpu/jit/block_cache.h"
#include "cpu/jit/jit.h"
#include "cpu/per_ram_word.h"

namespace boardsim {

constexpr uint32_t kPageOffsetMask = Bus::kPageSize - 1;
// A pc is a fetchable RAM word when none of these bits of its offset from
// the RAM base is set: one test covers the range and the alignment.
constexpr uint32_t kFetchBadBits = ~(kRamSpan - 4);
constexpr uint32_t kNoPc = 1;  // never a valid pc (misaligned)

// Why the inner loop left before its stop cycle.
enum class Exit { None, Recheck, Breakpoint, Halted, Hazard, Exception, Watch };

// What the hazard checker remembers between instructions.
struct WaitTrial;  // wait_loop.cpp

struct HazardState {
    bool load_partial = false;  // the load in flight is an lwl/lwr
    uint32_t load_pc = 0;
    uint32_t load_addr = 0;  // what it reads (kNoPc for mfc0)
    uint32_t last_addr = kNoPc;  // the address the last memory access looked at
    uint32_t since_hilo_read = 2;  // instructions since the last mfhi/mflo (saturates at 2)
    uint32_t hilo_read_pc = 0;
};

struct Cpu::Impl : JitBlockCache::Owner {
    Impl(Bus& b, Scheduler& s, IrqLines& i);
    void reset(uint32_t entry);

    Bus& bus;
    Scheduler& sched;
    IrqLines& irq;
    uint32_t* const* pages;
    PerRamWord<DecodedInsn> decoded_ram;
    DecodedInsn* const code;  // the entry of RAM word n is code[n]
    std::vector<uint8_t> code_pages;  // per RAM page: has held code (entries may be decoded)
    // A jump outside RAM or to a misaligned address goes to bad_fetch[0],
    // which remembers where in bad_fetch_pc; [1] is the word after it.
    DecodedInsn bad_fetch[2] = {};
    uint32_t bad_fetch_pc = 0;

    uint32_t regs[kRegFileSize] = {};
    uint32_t hi = 0, lo = 0;
    uint32_t pc = 0, npc = 0;
    bool in_slot = false;  // the instruction at pc sits in a branch delay slot
    uint32_t load_reg = kSinkReg;  // the load in flight: lands after the next instruction
    uint32_t load_value = 0;
    Cop0 cp0;

    uint64_t retired = 0;
    uint64_t cache_op_count[4] = {};
    uint64_t exception_count[32] = {};
    ExceptionRecord last_exception;

    HazardMode hazard_mode = HazardMode::Off;
    std::function<void(const Hazard&)> hazard_handler;
    Hazard last_hazard;
    HazardState hazard_state;

    // Decoded entries at these addresses carry the Breakpoint mark.
    std::unordered_set<uint32_t> breakpoints;
    uint32_t breakpoint_resume_pc = kNoPc;  // the breakpoint run() last stopped at

    // Debugger and profiler support: exceptions that end the run, the
    // access watch, the instruction trace.
    uint32_t exception_stops = 0;
    uint32_t stopped_code = 0;
    std::function<bool(const MemoryAccess&)> watch;
    std::function<void(uint32_t, Cycle)> trace;
    bool jit_before_hooks = false;  // the translator's state before a watch or trace came

    // The translator: a compiled block per word that starts one (its entry
    // marked JitBlock), kept by the block cache.
    struct Source : JitSource {
        explicit Source(Impl& i) : impl(i) {}
        bool fetch(uint32_t at, uint32_t& word) override {
            const uint32_t* page = impl.pages[(at - Bus::kRamBase) >> Bus::kPageBits];
            if (!page) return false;
            word = page[(at & kPageOffsetMask) >> 2];
            return true;
        }
        bool has_breakpoint(uint32_t at) override { return !impl.breakpoints.empty() && impl.breakpoints.count(at); }
        Impl& impl;
    };
    bool jit_on = false;
    JitContext jit_ctx{};
    JitBlockCache jit;
    JitBlock* const* const jit_heads;  // the cache's, per RAM word
    uint8_t* const jit_marks;  // the cache's, per RAM byte
    Source jit_source;
    uint64_t jit_retired = 0;

    // Wait loops (wait_loop.cpp): heads marked WaitLoop, each counting how
    // often in a row an attempt at it found nothing to skip where it might
    // have (DecodedInsn::wait_misses).
    bool wait_skip_on = true;
    uint64_t wait_skipped = 0;  // cycles skipped
    // Whether the word at `at` heads a loop that may only poll.
    bool wait_loop_head(uint32_t at);
    // At the head `at` of a marked loop, at `cycle`, with no load in flight
    // and not in a delay slot: skips as many whole iterations as surely
    // end within `room` cycles and read what they would have read, and
    // returns the cycles skipped (0: none). In hazard mode hz is the state
    // after the head's own check, and is left so for the next iteration's.
    uint64_t skip_wait_loop(uint32_t at, Cycle cycle, uint64_t room, bool hazards, HazardState& hz);
    // One round of it; len is left at the iteration's length.
    uint64_t skip_wait_round(uint32_t at, Cycle cycle, uint64_t room, bool hazards, HazardState& hz, uint64_t& len);
    void wait_loop_missed(DecodedInsn* head, uint32_t at);
    bool wait_trial(uint32_t head, Cycle cycle, WaitTrial& t, bool count_misses);
    // Whether the n iterations of `len` steps from the head at `cycle` all
    // take one path and come back to the registers (wait_loop.cpp), the
    // path recorded in `path`; trial, where given, is the first one's.
    bool wait_stretch_holds(uint32_t head, Cycle cycle, unsigned len, uint64_t n, const WaitTrial* trial,
                            WaitTrial& path);
    bool wait_replay(const WaitTrial& path, Cycle cycle, WaitTrial& out);
    // The head whose last round skipped a stretch, and its iteration's length.
    uint32_t wait_hint_head = 0;
    unsigned wait_hint_len = 1;
    bool store_changes_nothing(uint32_t a, unsigned size, uint32_t value) const;
    DecodedInsn trial_decode(uint32_t word, uint32_t pc) const;

    bool stop_requested = false;
    // The inner loop compares the cycle against its copy of stop_at only.
    // It is run_limit (the end of this run, lowered by device accesses), or
    // 0 while something needs a look between instructions: a load in its
    // delay slot (the loop's load_stage), a CP0 write, a stop request.
    Cycle stop_at = 0;
    Cycle run_limit = 0;
    Cycle caller_limit = 0;  // the limit run() was given
    bool deliver_events = false;  // run_with_events(): the loop runs due events itself
    Exit exit = Exit::None;

    void commit_load() {
        regs[load_reg] = load_value;
        load_reg = kSinkReg;
    }

    // The entry to run for address `at`: its decoded word, or bad_fetch.
    DecodedInsn* entry_for(uint32_t at) {
        uint32_t off = at - Bus::kRamBase;
        if (off & kFetchBadBits) {
            bad_fetch_pc = at;
            return bad_fetch;
        }
        return code + (off >> 2);
    }
    // The address an entry stands for (also bad_fetch and the one after).
    uint32_t address_of(const DecodedInsn* e) const {
        if (e == bad_fetch || e == bad_fetch + 1) return bad_fetch_pc + uint32_t(e - bad_fetch) * 4u;
        return Bus::kRamBase + uint32_t(e - code) * 4u;
    }

    // Decodes RAM entry e in place (compiling the block that starts there);
    // false for the entry past the end of RAM.
    bool decode_entry(DecodedInsn* e);
    void jit_compile(DecodedInsn* e, uint32_t at);

    // Zero words from `at` to the end of its RAM page, stopping before a
    // breakpoint: a run of them (RAM never loaded) is marked NopRun and
    // run in one step, so it needs neither decoded entries nor code.
    static constexpr uint32_t kMinNopRun = 8;
    uint32_t zero_words_from(uint32_t at, uint32_t limit);

    // The code watch (Cpu::watch_code): reported once, when code first
    // runs outside the ranges.
    std::vector<std::pair<uint32_t, uint32_t>> code_ranges;
    std::function<void(uint32_t, const std::string&)> code_report;
    bool code_watch = false;  // armed and not yet reported
    bool in_code_ranges(uint32_t at) const {
        for (const auto& r : code_ranges)
            if (at >= r.first && at < r.second) return true;
        return false;
    }
    // Words [at, at + 4 * n) are about to run.
    void watch_code_run(uint32_t at, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (!in_code_ranges(at + 4 * i)) return report_outside(at + 4 * i, i > 0);
    }
    void report_outside(uint32_t at, bool ran_on);

    // JitBlockCache::Owner
    void block_dropped(uint32_t head) override {
        if (code[head].op == Op::JitBlock) code[head].op = Op::Decode;
    }
    void watch_page(uint32_t page) override { note_code_page(page); }

    void note_code_page(uint32_t page) {
        if (code_pages[page]) return;
        bus.ram_page(Bus::kRamBase + page * Bus::kPageSize);
        code_pages[page] = true;
        bus.mark_code_page(page);
    }

    // Only the handler index is reset: an instruction being executed keeps
    // its fields while a device overwrites its words.
    void invalidate(uint32_t addr, uint32_t len) {
        uint32_t off = addr - Bus::kRamBase;
        if (len == 0 || off >= kRamSpan || !code_pages[off >> Bus::kPageBits]) return;
        uint32_t first = off >> 2;
        uint32_t last = (off + len - 1) >> 2;
        for (uint32_t i = first; i <= last && i < kRamWords; ++i) {
            code[i].op = Op::Decode;
            if (jit.covered(i * 4)) jit.drop_word(i);
        }
    }
    // Adding or removing a breakpoint re-decodes its word, which sets or
    // drops the mark.
    void invalidate_word(uint32_t at) {
        if (!(at & 3)) invalidate(at, 4);
    }

    // A device may have scheduled an event, raised a line or asked to stop.
    // A line that makes an interrupt pending is taken before the next
    // instruction even if the scheduler's deadline did not move. The break
    // a line change requests is answered here, by that test, so only the
    // events bound the run: leaving the loop for it would deliver nothing.
    void after_device_access() {
        run_limit = std::min(run_limit, sched.next_event());
        if (stop_requested) run_limit = 0;
        stop_at = std::min(stop_at, run_limit);
        if (cp0.interrupt_pending(irq.cause_bits())) {
            exit = Exit::Recheck;
            stop_at = 0;
        }
    }

    // The stop at `cycle` is the scheduler's deadline, before the caller's
    // limit, with nothing else asking for a look: the events can be
    // delivered and the run go on.
    bool at_event_deadline(Cycle cycle) const {
        return deliver_events && exit == Exit::None && !stop_requested && cycle >= run_limit && cycle < caller_limit;
    }
    // Delivers the events due at `cycle` and moves the run's limit on to the
    // next; false when one of them asked to stop.
    bool deliver_due_events(Cycle cycle) {
        sched.set_now(cycle);
        sched.run_due();
        if (stop_requested) return false;
        run_limit = std::min(caller_limit, sched.deadline());
        return true;
    }

    bool read_slow(uint32_t addr, unsigned size, uint32_t& value, Cycle cycle) {
        if (Bus::is_ram(addr)) {
            uint32_t* page = bus.ram_page(addr);
            value = extract_lane(page[(addr & kPageOffsetMask) >> 2], addr, size);
            return true;
        }
        sched.set_now(cycle);
        if (const LoadPort* p = load_port(addr, size)) {  // changes nothing the CPU looks at
            value = p->load(p->device);
            return true;
        }
        bool ok = bus.read(addr, size, value);
        after_device_access();
        return ok;
    }

    // The port at `addr` among the first `live` (a word access only).
    template <class Port>
    static const Port* port_at(const Port* ports, unsigned live, uint32_t addr, unsigned size) {
        for (unsigned i = 0; i < live; ++i)
            if (ports[i].addr == addr) return size == 4 ? &ports[i] : nullptr;
        return nullptr;
    }

    // Device registers loaded from past the bus (Cpu::add_load_port).
    struct LoadPort {
        uint32_t addr;
        Cpu::PortLoad load;
        void* device;
    };
    LoadPort load_ports[Cpu::kLoadPorts] = {};
    unsigned load_port_count = 0;
    unsigned live_load_ports = 0;  // load_port_count, or 0 while the bus logs (set as a run starts)
    const LoadPort* load_port(uint32_t addr, unsigned size) const {
        return port_at(load_ports, live_load_ports, addr, size);
    }

    // Device registers stored to past the bus (Cpu::add_store_port).
    using StorePort = JitStorePort;
    StorePort store_ports[Cpu::kStorePorts] = {};
    unsigned store_port_count = 0;
    unsigned live_store_ports = 0;  // store_port_count, or 0 while the bus logs (set as a run starts)
    const StorePort* store_port(uint32_t addr, unsigned size) const {
        return port_at(store_ports, live_store_ports, addr, size);
    }

    bool write_slow(uint32_t addr, unsigned size, uint32_t value, Cycle cycle) {
        if (Bus::is_ram(addr)) {
            bus.ram_page(addr);
            return store_ram(addr, size, value);
        }
        sched.set_now(cycle);
        bool ok = true;
        if (const StorePort* p = store_port(addr, size)) {
            if (p->store(p->device, value) && p->may_look) after_device_access();
            return true;
        }
        ok = bus.write(addr, size, value);
        after_device_access();
        return ok;
    }

    // The loop counts down `left` to -1, when the cycle reaches `stop`. A
    // stop further than 2^62 cycles away (never, in effect) is held there,
    // so that the count stays a signed number.
    static void set_stop(Cycle& stop, int64_t& left, Cycle cycle, Cycle to) {
        constexpr Cycle kFar = Cycle(1) << 62;
        stop = to - cycle > kFar && to > cycle ? cycle + kFar : to;
        left = int64_t(stop - cycle) - 1;
    }

    // The loop's accesses: RAM pages already touched inline, the rest out
    // of line, after which the loop's copy of stop_at is refreshed.
    template <unsigned Size>
    bool load(uint32_t addr, uint32_t& value, Cycle& stop, int64_t& left) {
        uint32_t off = addr - Bus::kRamBase;
        if (off < kRamSpan) {
            if (const uint32_t* page = pages[off >> Bus::kPageBits]) {
                value = extract_lane(page[(off & kPageOffsetMask) >> 2], addr, Size);
                return true;
            }
        }
        Cycle cycle = stop - 1 - Cycle(left);
        bool ok = read_slow(addr, Size, value, cycle);
        set_stop(stop, left, cycle, stop_at);
        return ok;
    }

    // A store into an allocated RAM page; drops the decoded copy of the word.
    bool store_ram(uint32_t addr, unsigned size, uint32_t value) {
        uint32_t off = addr - Bus::kRamBase;
        uint32_t page = off >> Bus::kPageBits;
        uint32_t index = (off & kPageOffsetMask) >> 2;
        uint32_t* words = pages[page];
        words[index] = size == 4 ? value : insert_lane(words[index], addr, size, value);
        if (code_pages[page]) {
            code[off >> 2].op = Op::Decode;
            if (jit.covered(off)) jit.drop_word(off >> 2);
        }
        return true;
    }

    template <unsigned Size>
    bool store(uint32_t addr, uint32_t value, Cycle& stop, int64_t& left) {
        uint32_t off = addr - Bus::kRamBase;
        if (off < kRamSpan && pages[off >> Bus::kPageBits]) return store_ram(addr, Size, value);
        Cycle cycle = stop - 1 - Cycle(left);
        bool ok = write_slow(addr, Size, value, cycle);
        set_stop(stop, left, cycle, stop_at);
        return ok;
    }

    void enter_exception(uint32_t code, uint32_t cop, uint32_t at, bool slot) {
        cp0.enter(code, cop, slot ? at - 4 : at, slot);
        ++exception_count[code & 31];
        last_exception = ExceptionRecord{code & 31, cp0.epc, cp0.badvaddr, slot};
    }

    void take_interrupt() {
        commit_load();
        enter_exception(kExcInt, 0, pc, in_slot);
        pc = kExceptionVector;
        npc = pc + 4;
        in_slot = false;
    }

    // Could an interrupt still be taken while the CPU spins in place? Only
    // the software bits already set, a line already high, or a line that a
    // pending event may raise.
    bool interrupt_possible() const {
        if (!(cp0.status & Cop0::kStatusIEc)) return false;
        uint32_t could =
            (cp0.cause & Cop0::kCauseSoftware) | irq.cause_bits() | (sched.has_events() ? Cop0::kCauseHardware : 0u);
        return (could & cp0.status & Cop0::kStatusIM) != 0;
    }

    // The hazard checker (hazard_checker.cpp). The cheap test in front of
    // check_hazard: most instructions read no register in flight and touch
    // no HI/LO.
    static bool may_be_hazard(const DecodedInsn& d, uint32_t pending, const HazardState& hz) {
        return ((d.reads >> (pending & 31)) & 1u) || ((d.flags & kWritesHiLo) && hz.since_hilo_read < 2);
    }
    // True when the instruction must not run (Error mode).
    bool check_hazard(const DecodedInsn& d, uint32_t at, uint32_t pending, const HazardState& hz);
    bool report_hazard(uint32_t at, std::string message);

    // The slow paths compiled code calls (jit/slow_paths.cpp): see JitContext.
    struct DeviceWatch;
    static uint64_t jit_load(JitContext* c, uint32_t addr, uint32_t info);
    static uint32_t jit_store(JitContext* c, uint32_t addr, uint32_t value, uint32_t info);
    static uint32_t jit_after_port(JitContext* c);
    uint32_t jit_store_other(JitContext* c, uint32_t addr, uint32_t value, uint32_t info);
    static uint64_t jit_load_partial(JitContext* c, uint32_t addr, uint32_t old, uint32_t info);
    static uint32_t jit_store_partial(JitContext* c, uint32_t addr, uint32_t value, uint32_t info);
    static uint64_t jit_cop0(JitContext* c, uint32_t op, uint32_t arg, uint32_t rt);
    // The CPU whose jit_ctx is c, found without a load: the stop's work is
    // one chain of loads from the context on, and this is its first link.
    static Impl& of(JitContext* c);
    static JitBlock* jit_at_stop(JitContext* c, uint32_t pc, uint64_t done);
    static JitBlock* jit_at_end(JitContext* c, uint32_t pc, uint64_t done);
    __attribute__((always_inline)) inline JitBlock* jit_events_stop(JitContext* c, uint64_t done);
    __attribute__((always_inline)) inline JitBlock* jit_after_events(JitContext* c, uint32_t pc, Cycle cycle,
                                                                     bool in_slot, uint64_t done);
    bool interrupt_at_jump(JitContext* c, uint32_t index);
    static void jit_link_jump(JitContext* c, JitChainSite* site, JitBlock* to);
    static void jit_group_miss(JitContext* c, uint32_t head);
    bool jit_store_word(uint32_t addr, unsigned size, uint32_t value, Cycle cycle, JitStatus& status);

    void divide(uint32_t a, uint32_t b, bool is_signed) { divide_into(a, b, is_signed, hi, lo); }
    // The R3000 divider does not trap. A zero divisor leaves the dividend
    // in HI and all ones in LO (+1 for a negative signed dividend);
    // 0x80000000 / -1 gives 0x80000000 remainder 0. (qemu-mips answers a
    // zero divisor differently: LO = dividend, HI = 0.)
    static void divide_into(uint32_t a, uint32_t b, bool is_signed, uint32_t& hi, uint32_t& lo) {
        if (b == 0) {
            hi = a;
            lo = (is_signed && int32_t(a) < 0) ? 1u : 0xFFFFFFFFu;
        } else if (is_signed) {
            if (a == 0x80000000u && b == 0xFFFFFFFFu) {
                lo = 0x80000000u;
                hi = 0;
            } else {
                lo = uint32_t(int32_t(a) / int32_t(b));
                hi = uint32_t(int32_t(a) % int32_t(b));
            }
        } else {
            lo = a / b;
            hi = a % b;
        }
    }
    // What mult, multu, div or divu leaves in HI and LO.
    static void multiply_divide(Op op, uint32_t a, uint32_t b, uint32_t& hi, uint32_t& lo) {
        if (op == Op::Div || op == Op::Divu) return divide_into(a, b, op == Op::Div, hi, lo);
        const uint64_t p =
            op == Op::Mult ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) : uint64_t(a) * uint64_t(b);
        lo = uint32_t(p);
        hi = uint32_t(p >> 32);
    }

    bool cp0_write_needs_recheck(unsigned reg) const { return reg == Cop0::kStatus || reg == Cop0::kCause; }

    // The instruction after d in memory, which runs next, does not read d's
    // destination, so the load may land at once. $zero's sink maps to bit
    // 0, which no instruction's read set holds. The entry past the end of
    // RAM is never decoded.
    static bool next_ignores(const DecodedInsn* d) {
        const DecodedInsn& next = d[1];
        return next.op != Op::Decode && !((next.reads >> (d->dst & 31)) & 1u);
    }

    // The access watch's look at a load or store about to run.
    bool watch_stops(const DecodedInsn& d, uint32_t at) const {
        const Op op = d.op == Op::Breakpoint ? d.marked_op : d.op;
        if (op < Op::Lb || op > Op::Swc0) return false;
        const uint32_t a = regs[d.rs] + d.imm;
        MemoryAccess m{at, a, 4, op >= Op::Sb && op != Op::Lwc0};
        switch (op) {
            // clang-format off
            case Op::Lb: case Op::Lbu: case Op::Sb: m.size = 1; break;
            case Op::Lh: case Op::Lhu: case Op::Sh: m.size = 2; break;
            case Op::Lwl: case Op::Swl: m.size = 4 - (a & 3); break;
            case Op::Lwr: case Op::Swr: m.addr = a & ~3u; m.size = (a & 3) + 1; break;
            // clang-format on
            default: break;
        }
        if (m.size != 3 && (m.addr & (m.size - 1))) return false;  // an address error: no access
        return watch(m);
    }

    template <bool kHazards>
    void execute(uint32_t skip_breakpoint_pc);

    StopReason run(Cycle limit, bool single, bool events);
};

// The context is a member, at one offset in every Impl (the class has a
// base, so offsetof is the compiler's extension here; the constructor
// checks it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
inline Cpu::Impl& Cpu::Impl::of(JitContext* c) {
    return *reinterpret_cast<Impl*>(reinterpret_cast<char*>(c) - offsetof(Impl, jit_ctx));
}
#pragma GCC diagnostic pop

}  // namespace boardsim
