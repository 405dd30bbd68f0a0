// The CPU's state, its run loop around the interpreter, and its API.
#include "cpu/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "cpu/cpu_impl.h"

namespace boardsim {

namespace {

// BOARDSIM_JIT=0 (or "off") in the environment keeps the translator off.
bool jit_wanted_by_environment() {
    // Only the exact strings "0" and "off" switch the translator off; with the variable unset,
    // empty or spelled "OFF" it stays on.
    const char* v = std::getenv("BOARDSIM_JIT");
    return !(v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0));
}

}  // namespace

// Hooks the CPU into the bus and fills jit_ctx with what compiled code needs: addresses of this
// object's registers, marks, limits and counters, and the slow paths to call. Many of those are
// pointers into the Impl itself, so it must stay at one address for its whole life.
Cpu::Impl::Impl(Bus& b, Scheduler& s, IrqLines& i)
    : bus(b), sched(s), irq(i), pages(b.page_table()), code(decoded_ram.entries()), code_pages(Bus::kPageCount, 0),
      jit(*this, jit_ctx), jit_heads(jit.heads()), jit_marks(jit.marks()), jit_source(*this) {
    bus.set_code_write_hook([this](uint32_t addr, uint32_t len) { invalidate(addr, len); });
    bad_fetch[0].op = bad_fetch[1].op = Op::BadFetch;
    jit_ctx.regs = regs;
    const StaleMarks stale = stale_marks_of(code);
    jit_ctx.stale_marks = stale.first;
    jit_ctx.stale_shift = stale.shift;
    jit_ctx.stale_op = stale.op;
    jit_ctx.ram = bus.ram_base();
    jit_ctx.marks = jit_marks;
    jit_ctx.page_marked = jit.page_marked();
    // decode_entry() marks single words only in pages that are present. For a page whose code was
    // decoded while it was still untouched, this hook hands that fact on when the page appears.
    bus.set_page_hook([this](uint32_t page) { jit.mark_present(page, code_pages[page] != 0); });
    jit_ctx.heads = jit_heads;
    jit_ctx.cp0 = &cp0;
    jit_ctx.line_bits = irq.cause_bits_location();
    // Byte distances from regs, so compiled code can reach hi and lo from the same base pointer as
    // the general registers.
    jit_ctx.hi_offset = int32_t(reinterpret_cast<char*>(&hi) - reinterpret_cast<char*>(regs));
    jit_ctx.lo_offset = int32_t(reinterpret_cast<char*>(&lo) - reinterpret_cast<char*>(regs));
    jit_ctx.load = &Impl::jit_load;
    jit_ctx.store = &Impl::jit_store;
    jit_ctx.load_partial = &Impl::jit_load_partial;
    jit_ctx.store_partial = &Impl::jit_store_partial;
    jit_ctx.cop0 = &Impl::jit_cop0;
    jit_ctx.at_stop = &Impl::jit_at_stop;
    jit_ctx.at_end = &Impl::jit_at_end;
    jit_ctx.link_jump = &Impl::jit_link_jump;
    jit_ctx.group_miss = &Impl::jit_group_miss;
    static_assert(sizeof(Exit) == sizeof(int) && int(Exit::None) == 0, "compiled code reads the exit as an int");
    jit_ctx.exit = reinterpret_cast<const int*>(&exit);
    jit_ctx.run_limit = &run_limit;
    jit_ctx.interrupts_taken = &exception_count[kExcInt];
    jit_ctx.last_exception = &last_exception;
    jit_ctx.ports = store_ports;
    jit_ctx.now = sched.now_location();
    jit_ctx.after_port = &Impl::jit_after_port;
    if (&of(&jit_ctx) != this) std::abort();  // the slow paths find the CPU so (see of())
    // The environment decides only this starting value; set_jit() asks again whether the host is
    // usable but does not look at the variable.
    jit_on = jit.usable() && jit_wanted_by_environment();
    reset(Bus::kRamBase);
}

// Puts back the architectural state and the counters cleared below, and drops a pending load
// (kSinkReg stands for none) and a stop not yet acted on. Breakpoints, ports, hooks, the hazard
// mode, decoded entries and compiled blocks are left as they are, and jit_retired and wait_skipped
// keep counting.
void Cpu::Impl::reset(uint32_t entry) {
    std::fill(std::begin(regs), std::end(regs), 0u);
    hi = lo = 0;
    cp0.reset();
    pc = entry;
    npc = entry + 4;
    in_slot = false;
    load_reg = kSinkReg;
    retired = 0;
    std::fill(std::begin(cache_op_count), std::end(cache_op_count), 0u);
    std::fill(std::begin(exception_count), std::end(exception_count), 0u);
    last_exception = ExceptionRecord{};
    hazard_state = HazardState{};
    breakpoint_resume_pc = kNoPc;
    stop_requested = false;
}

// Fills the entry from its position alone: entry 0x49 stands for the word at kRamBase + 0x124.
// False means the entry lies outside the RAM words, and then nothing was written. After decoding,
// the entry's op may be replaced by a special one that stops at, skips or runs more than this
// instruction.
bool Cpu::Impl::decode_entry(DecodedInsn* e) {
    uint32_t index = uint32_t(e - code);
    if (index >= kRamWords) return false;
    uint32_t at = Bus::kRamBase + index * 4u;
    uint32_t page = index / Bus::kWordsPerPage;
    uint32_t word = 0;
    if (!pages[page] && bus.untouched_fill(at, word)) {
        // Runs without allocating: the page's first store allocates it and
        // drops what was decoded here.
        code_pages[page] = true;
        bus.mark_code_page(page);
    } else {
        note_code_page(page);
        word = pages[page][index % Bus::kWordsPerPage];
    }
    if (code_watch) watch_code_run(at, 1);
    // A store into the page reaches the word's entry through its mark once
    // the page is present; before, the page's marks come with its presence.
    if (pages[page]) jit.mark_decoded(index);
    *e = decode(word, at);
    // The loop follows a branch by the distance to its target's entry.
    if (e->op >= Op::Bltz && e->op <= Op::Bgtz) {
        // decode() gives an absolute target. A near one becomes a signed count of entries: a
        // branch at kRamBase + 0x100 to kRamBase + 0xF0 gets -16 / 4 = -4. A target with any of
        // kFetchBadBits in its offset has no entry to count to, so it keeps its address and is
        // flagged.
        if ((e->imm - Bus::kRamBase) & kFetchBadBits)
            e->flags |= kFarTarget;
        else
            e->imm = uint32_t(int32_t(e->imm - at) / 4);
    }
    // An entry has room for one special op, so the first case that fits wins, and marked_op keeps
    // the decoded op it hides. Breakpoints come first: otherwise a wait loop, a run of nops or a
    // block starting here would run past the stop.
    if (!breakpoints.empty() && breakpoints.count(at)) {
        e->marked_op = e->op;
        e->op = Op::Breakpoint;
    } else if (wait_skip_on && wait_loop_head(at)) {
        e->marked_op = e->op;
        e->op = Op::WaitLoop;
    } else if (word == 0 && zero_words_from(at, kMinNopRun) >= kMinNopRun) {
        e->marked_op = e->op;
        e->op = Op::NopRun;
    } else if (jit_on) {
        jit_compile(e, at);
    }
    return true;
}

// Counts the zero words from `at`, up to limit, without leaving the page or reaching a breakpoint.
// With three words left in the page, a limit of 8 gives at most 3. `at` must lie in RAM, since it
// indexes the page table unchecked.
uint32_t Cpu::Impl::zero_words_from(uint32_t at, uint32_t limit) {
    const uint32_t index = (at & kPageOffsetMask) >> 2;
    uint32_t n = std::min(limit, Bus::kWordsPerPage - index);
    if (const uint32_t* page = pages[(at - Bus::kRamBase) >> Bus::kPageBits]) {
        for (uint32_t i = 0; i < n; ++i)
            if (page[index + i] != 0) {
                n = i;
                break;
            }
    } else {
        // A page that is not present has no words to read, but one fill value stands for its
        // contents: if that is zero, all n words count, otherwise none.
        uint32_t fill = 1;
        if (!bus.untouched_fill(at, fill) || fill != 0) return 0;
    }
    // Cuts the run so that skipping it cannot jump over a breakpoint: one at `at` + 8 leaves 2
    // words, one at `at` itself leaves 0. n only shrinks, so the order of the set does not matter.
    for (uint32_t b : breakpoints)
        if (b >= at && b < at + 4 * n) n = (b - at) / 4;
    return n;
}

void Cpu::Impl::report_outside(uint32_t at, bool ran_on) {
    // Cleared before anything else, so there is one report for each watch_code() call.
    code_watch = false;
    char buf[96];
    std::string how;
    auto hex = [&](uint32_t v) {
        std::snprintf(buf, sizeof buf, "0x%08x", v);
        return std::string(buf);
    };
    // What led there: running on past a segment's end, a branch or jump
    // in the image that targets it, a jump through a register that holds
    // it; and the last exception taken.
    if (ran_on || in_code_ranges(at - 4)) how = "running on past the end of a loaded segment";
    // Searches the ranges in order for something that leads to `at`. The first match fills `how`,
    // which ends the scan of this range and keeps those of later ranges from starting.
    for (const auto& r : code_ranges) {
        for (uint32_t pc = r.first & ~3u; how.empty() && pc + 4 <= r.second; pc += 4) {
            // Decoded afresh from memory instead of taken from the entries, where decode_entry()
            // may have turned imm into a distance and replaced the op. Here imm is still absolute
            // and can be compared with `at`.
            const DecodedInsn d = decode(bus.peek_word(pc), pc);
            const bool fixed = (d.op >= Op::Bltz && d.op <= Op::Bgtz);
            const bool by_register = d.op == Op::Jr || d.op == Op::Jalr;
            // Register jumps are matched by what the register holds now, at the time of the
            // report.
            if ((fixed && d.imm == at) || (by_register && regs[d.rs] == at)) {
                static const char* const kNames[] = {"$zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3",
                                                     "$t0",   "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7",
                                                     "$s0",   "$s1", "$s2", "$s3", "$s4", "$s5", "$s6", "$s7",
                                                     "$t8",   "$t9", "$k0", "$k1", "$gp", "$sp", "$fp", "$ra"};
                how = by_register
                          ? std::string(d.op == Op::Jr ? "the jr " : "the jalr ") + kNames[d.rs] + " at " + hex(pc)
                          : "the branch at " + hex(pc);
            }
        }
    }
    if (how.empty()) how = "a jump from outside the image";
    uint64_t exceptions = 0;
    for (uint64_t n : exception_count) exceptions += n;
    // With no exception taken since reset, Cause is no evidence: its zero code would read as
    // "Int".
    if (exceptions) {
        static const char* const kCodes[] = {"Int", "Mod", "TLBL", "TLBS", "AdEL", "AdES", "IBE",
                                             "DBE", "Sys", "Bp",   "RI",   "CpU",  "Ov"};
        // ExcCode sits in bits 2 to 6, so a Cause of 0x10 gives 4, "AdEL". Codes past the table
        // print as "?".
        const uint32_t code = (cp0.cause >> 2) & 31;
        how += std::string("; the last exception taken: ") + (code < 13 ? kCodes[code] : "?") + " with EPC " +
               hex(cp0.epc);
    }
    if (code_report) code_report(at, how);
}

// Compiles the block that starts at entry e (address at), if any.
void Cpu::Impl::jit_compile(DecodedInsn* e, uint32_t at) {
    // If no run is selected or the translator does not take it, the entry keeps its decoded op and
    // is interpreted. The op changes only after add() has succeeded, so JitBlock always has a
    // block behind it at this point.
    JitRun run;
    if (!jit_select(at, jit_source, run, hazard_mode != HazardMode::Off)) return;
    // Covers the whole run, not just its first word. It must come before the move below, which
    // gives the instructions away.
    if (code_watch) watch_code_run(at, uint32_t(run.insns.size()));
    if (!jit.add(uint32_t(e - code), std::move(run))) return;
    e->marked_op = e->op;
    e->op = Op::JitBlock;
}

// Each pass delivers due events, takes a pending interrupt, sets the cycle limit and lets
// execute() run up to it; the exit it leaves decides between returning and another pass. Events
// come before the interrupt check so that a line raised by an event is seen in the same cycle.
StopReason Cpu::Impl::run(Cycle limit, bool single, bool events) {
    // Chosen once per run: the checker, a watch or a trace each need the checked form of
    // execute().
    const bool checked = hazard_mode != HazardMode::Off || watch || trace;
    if (stop_requested) {
        stop_requested = false;
        return StopReason::Stopped;
    }
    deliver_events = events;
    caller_limit = limit;
    live_store_ports = bus.access_log_enabled() ? 0 : store_port_count;
    live_load_ports = bus.access_log_enabled() ? 0 : load_port_count;
    if (const bool ports_live = live_store_ports != 0; jit_ctx.ports_live != ports_live) {
        // Compiled code calls the ports only while they are live, without
        // looking again: it is compiled again for the other way.
        jit.flush();
        jit_ctx.ports_live = ports_live;
    }
    for (;;) {
        // An event due exactly at `limit` is not delivered here; it is left to whoever runs on
        // from there.
        if (events && sched.now() >= sched.deadline() && sched.now() < limit) sched.run_due();
        if (cp0.interrupt_pending(irq.cause_bits())) {
            take_interrupt();
            // For a step, entering the interrupt is the whole step: no instruction runs and no
            // cycle passes.
            if (single) return StopReason::Deadline;
        }
        Cycle now = sched.now();
        // A step gets one cycle whatever the deadline. Otherwise the nearer bound holds: at cycle
        // 100 with limit 1000 and a deadline of 250, run_limit is 250.
        run_limit = single ? now + 1 : std::min(limit, sched.deadline());
        if (now >= run_limit) return StopReason::Deadline;
        exit = Exit::None;
        // Resuming from a breakpoint, or stepping, runs the instruction at pc.
        uint32_t skip = single ? pc : breakpoint_resume_pc;
        // Good for one pass only, so coming back to the same pc later stops at the breakpoint
        // again.
        breakpoint_resume_pc = kNoPc;
        if (checked)
            execute<true>(skip);
        else
            execute<false>(skip);
        // Looked at before `exit`, so a stop asked for during execution is what the caller hears
        // of, whatever else ended the loop.
        if (stop_requested) {
            stop_requested = false;
            return StopReason::Stopped;
        }
        switch (exit) {
            case Exit::None: return StopReason::Deadline;
            // Something may have changed the interrupts or events, so the next pass looks at both.
            // A step has already had its instruction and must not go round again.
            case Exit::Recheck:
                if (single) return StopReason::Deadline;
                continue;
            case Exit::Breakpoint: breakpoint_resume_pc = pc; return StopReason::Breakpoint;
            case Exit::Halted: return StopReason::Halted;
            case Exit::Hazard: return StopReason::Hazard;
            case Exit::Exception: return StopReason::Exception;
            case Exit::Watch: return StopReason::Watchpoint;
        }
    }
}

Cpu::Cpu(Bus& bus, Scheduler& sched, IrqLines& irq) : impl_(std::make_unique<Impl>(bus, sched, irq)) {}
Cpu::~Cpu() {
    // The bus may outlive the CPU: it calls nothing of it once gone.
    if (!impl_) return;
    impl_->bus.set_code_write_hook(nullptr);
    impl_->bus.set_page_hook(nullptr);
}

void Cpu::reset(uint32_t entry) { impl_->reset(entry); }
StopReason Cpu::run(Cycle limit) { return impl_->run(limit, false, false); }
StopReason Cpu::run_with_events(Cycle limit) { return impl_->run(limit, false, true); }
StopReason Cpu::step() { return impl_->run(kNever, true, false); }
void Cpu::stop() { impl_->stop_requested = true; }

uint32_t Cpu::pc() const { return impl_->pc; }
void Cpu::set_pc(uint32_t pc) {
    // The pending load is dealt with first. Rewriting npc and in_slot along with pc then forgets a
    // branch whose delay slot was next, so the instruction at the new pc is not taken for a slot.
    impl_->commit_load();
    impl_->pc = pc;
    impl_->npc = pc + 4;
    impl_->in_slot = false;
}
uint32_t Cpu::gpr(unsigned n) const { return n < 32 ? impl_->regs[n] : 0; }
void Cpu::set_gpr(unsigned n, uint32_t v) {
    if (n == 0 || n >= 32) return;
    if (impl_->load_reg == n) impl_->load_reg = kSinkReg;  // the host's value wins
    impl_->regs[n] = v;
}
uint32_t Cpu::hi() const { return impl_->hi; }
uint32_t Cpu::lo() const { return impl_->lo; }
void Cpu::set_hi(uint32_t v) { impl_->hi = v; }
void Cpu::set_lo(uint32_t v) { impl_->lo = v; }
uint32_t Cpu::cp0(unsigned reg) const { return impl_->cp0.read(reg, impl_->irq.cause_bits(), kPrid); }
// `true` marks the write as the host's, which lets BadVAddr through. The write masks of Status and
// Cause still apply, so the hardware interrupt bits cannot be set this way.
void Cpu::set_cp0(unsigned reg, uint32_t v) { impl_->cp0.write(reg, v, true); }

uint64_t Cpu::instructions() const { return impl_->retired; }
uint64_t Cpu::cache_ops(unsigned function) const {
    // Functions 0x20 to 0x23 use slots 0 to 3, so 0x22 reads slot 2; other numbers give 0.
    return function >= 0x20 && function <= 0x23 ? impl_->cache_op_count[function - 0x20] : 0;
}
uint64_t Cpu::exceptions(unsigned code) const { return code < 32 ? impl_->exception_count[code] : 0; }
const ExceptionRecord& Cpu::last_exception() const { return impl_->last_exception; }

void Cpu::set_hazard_mode(HazardMode m) {
    // Blocks compiled without the checker may hold what it must see.
    if (impl_->hazard_mode == HazardMode::Off && m != HazardMode::Off) impl_->jit.flush();
    // Only leaving Off costs a flush. Warn and Error pass jit_select() the same flag, so blocks
    // stay valid between them, and going back to Off keeps blocks chosen under the stricter rule.
    impl_->hazard_mode = m;
}
HazardMode Cpu::hazard_mode() const { return impl_->hazard_mode; }
void Cpu::set_hazard_handler(std::function<void(const Hazard&)> h) { impl_->hazard_handler = std::move(h); }
const Hazard& Cpu::last_hazard() const { return impl_->last_hazard; }

// Asking for the translator on a host that cannot use it leaves it off, without an error. Turning
// it off drops the blocks already compiled; turning it on compiles nothing by itself.
void Cpu::set_jit(bool on) {
    on = on && impl_->jit.usable();
    if (!on) impl_->jit.flush();
    impl_->jit_on = on;
}
bool Cpu::jit() const { return impl_->jit_on; }
bool Cpu::jit_supported() { return JitCodeCache::host_supported(); }
uint64_t Cpu::jit_blocks() const { return impl_->jit.compiled(); }
uint64_t Cpu::jit_instructions() const { return impl_->jit_retired; }
void Cpu::set_jit_code_bytes(size_t bytes) { impl_->jit.set_capacity(bytes); }
size_t Cpu::jit_code_bytes() const { return impl_->jit.capacity(); }
uint64_t Cpu::jit_flushes() const { return impl_->jit.flushes(); }
uint64_t Cpu::jit_faults() const { return impl_->jit.faults(); }

void Cpu::watch_code(std::vector<std::pair<uint32_t, uint32_t>> ranges,
                     std::function<void(uint32_t pc, const std::string& how)> report) {
    impl_->code_ranges = std::move(ranges);
    impl_->code_report = std::move(report);
    // An empty report function turns the watch off; a new one arms it again after an earlier
    // report.
    impl_->code_watch = impl_->code_report != nullptr;
}

void Cpu::set_wait_loop_skipping(bool on) { impl_->wait_skip_on = on; }
uint64_t Cpu::wait_loop_cycles_skipped() const { return impl_->wait_skipped; }

void Cpu::set_exception_stops(uint32_t mask) { impl_->exception_stops = mask; }
uint32_t Cpu::stopped_exception() const { return impl_->stopped_code; }
void Cpu::set_access_watch(std::function<bool(const MemoryAccess&)> watch) {
    // Must be read before the assignment below, since debug_hooks_changed() acts only on the step
    // from no hook to some, or back.
    const bool was = impl_->watch || impl_->trace;
    impl_->watch = std::move(watch);
    debug_hooks_changed(was);
}
void Cpu::set_trace(std::function<void(uint32_t pc, Cycle cycle)> trace) {
    const bool was = impl_->watch || impl_->trace;
    impl_->trace = std::move(trace);
    debug_hooks_changed(was);
}
// The translator stays off while a watch or a trace is set.
void Cpu::debug_hooks_changed(bool were_set) {
    // The watch and the trace share one saved setting, stored by the first hook set and restored
    // when the last goes. With the translator on, setting a watch saves true, adding a trace saves
    // nothing, and clearing both in either order turns it on again. Saving at the second hook
    // would store the off state.
    const bool set = impl_->watch || impl_->trace;
    if (set && !were_set) {
        impl_->jit_before_hooks = impl_->jit_on;
        set_jit(false);
    } else if (!set && were_set) {
        set_jit(impl_->jit_before_hooks);
    }
}

void Cpu::add_store_port(uint32_t addr, PortStore store, void* device, unsigned use) {
    if (impl_->store_port_count == kStorePorts) throw std::length_error("too many store ports");
    // `use` is split into its two flags here: 1 sets the first, 2 the second, 3 both.
    impl_->store_ports[impl_->store_port_count++] =
        Impl::StorePort{addr, store, device, (use & kPortReadsTime) != 0, (use & kPortMayLook) != 0};
    // jit_ctx has the new count at once, while live_store_ports takes it up when the next run
    // starts.
    impl_->jit_ctx.port_count = impl_->store_port_count;
}

void Cpu::add_load_port(uint32_t addr, PortLoad load, void* device) {
    if (impl_->load_port_count == kLoadPorts) throw std::length_error("too many load ports");
    impl_->load_ports[impl_->load_port_count++] = Impl::LoadPort{addr, load, device};
}

void Cpu::add_breakpoint(uint32_t pc) {
    impl_->breakpoints.insert(pc);
    // The stop is made in decode_entry(), so the word's entry has to be dropped for it to be
    // decoded again with the breakpoint in the set. Removal drops it for the same reason, to get
    // the plain instruction back.
    impl_->invalidate_word(pc);
}
void Cpu::remove_breakpoint(uint32_t pc) {
    impl_->breakpoints.erase(pc);
    impl_->invalidate_word(pc);
}
void Cpu::clear_breakpoints() {
    // The set says which words to drop, so it is walked before it is emptied.
    for (uint32_t pc : impl_->breakpoints) impl_->invalidate_word(pc);
    impl_->breakpoints.clear();
}

}  // namespace boardsim
