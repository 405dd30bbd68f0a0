// The interpreter: one handler per operation, threaded, with the load delay
// and (in the checking instantiation) the hazard checker.
#include <algorithm>

#include "cpu/cpu_impl.h"

namespace boardsim {

// The interpreter loop. Every handler ends by stepping to the next entry and
// jumping to its handler (one indirect jump per handler, which branch
// predictors follow well). `d` is the entry running, `next` the one after
// it: d + 1, or a branch's target once its delay slot runs. The pc is never
// kept: it is the address of d. An instruction is in a delay slot when it
// runs at slot_cycle, the cycle after a branch.
//
// Load delay: a load whose next instruction does not read the loaded
// register writes it at once; nothing can tell the difference, nor can the
// hazard checker, which only asks whether that instruction reads it (and an
// exception lands a load in flight first). Otherwise the value waits in
// load_value while the instruction in the delay slot runs with the old one,
// and lands after it, unless that instruction wrote the same register: the
// later write wins, as in the R3000 pipeline, where the slot instruction
// writes back after the load.
template <bool kHazards>
void Cpu::Impl::execute(uint32_t skip_breakpoint_pc) {
    static void* const kHandlers[] = {
#define BOARDSIM_OP_LABEL(name) &&op_##name,
        BOARDSIM_CPU_OPS(BOARDSIM_OP_LABEL)
#undef BOARDSIM_OP_LABEL
    };
    static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == size_t(Op::Count));
    static_assert(Op::Decode == Op{}, "a zeroed entry is undecoded");

    uint32_t* const r = regs;
    const Cycle start = sched.now();
    uint64_t faults = 0;
    DecodedInsn* next = entry_for(npc);
    DecodedInsn* d = entry_for(pc);
    if (d == bad_fetch && next == bad_fetch) next = bad_fetch + 1;  // d faults first
    Cycle slot_cycle = in_slot ? start : ~Cycle(0);
    DecodedInsn* slot_entry = d;  // the load delay slot's entry, while load_stage is 2
    uint32_t exc_code = 0, exc_cop = 0, exc_pc = 0;
    bool exc_in_slot = false;
    uint32_t skip_bp = skip_breakpoint_pc == pc ? skip_breakpoint_pc : kNoPc;
    HazardState hz = hazard_state;
    // 1: the load's delay slot is next; 2: it is running.
    unsigned load_stage = load_reg != kSinkReg ? 1 : 0;
    stop_at = load_stage ? 0 : run_limit;
    // The cycle count is kept as what is left to `stop`, so that one
    // decrement steps it and tests for the stop.
    Cycle stop = 0;
    int64_t left = 0;
    set_stop(stop, left, start, stop_at);

#define CUR_PC() (Bus::kRamBase + uint32_t(d - code) * 4u)
#define CYCLE() (stop - 1 - Cycle(left))
#define DISPATCH_CURRENT()                   \
    do {                                     \
        if constexpr (kHazards) goto checks; \
        goto* kHandlers[unsigned(d->op)];    \
    } while (0)
// Retire d; `after` (evaluated first) is what runs after the next entry.
#define ADVANCE(after)                   \
    do {                                 \
        DecodedInsn* after_ = (after);   \
        d = next;                        \
        next = after_;                   \
        if (--left < 0) goto check_exit; \
        DISPATCH_CURRENT();              \
    } while (0)
#define RETIRE()                         \
    do {                                 \
        d = next;                        \
        next = d + 1;                    \
        if (--left < 0) goto check_exit; \
        DISPATCH_CURRENT();              \
    } while (0)
// The return address of a link: the word after the delay slot.
#define LINK() (address_of(next) + 4u)
#define SET_DST(value) (r[d->dst] = (value))
// The load in flight (if any) lands now: this load's own value comes a
// cycle later. Then this one's value lands at once or after the next
// instruction.
#define FINISH_LOAD(value_expr)                                          \
    do {                                                                 \
        uint32_t loaded_ = (value_expr);                                 \
        if (load_stage) {                                                \
            r[load_reg] = load_value;                                    \
            load_reg = kSinkReg;                                         \
            load_stage = 0;                                              \
            SET_STOP(stop_at = exit == Exit::None ? run_limit : 0);      \
        }                                                                \
        if (next == d + 1 && next_ignores(d)) {                          \
            r[d->dst] = loaded_;                                         \
        } else {                                                         \
            load_reg = d->dst;                                           \
            load_value = loaded_;                                        \
            load_stage = 1;                                              \
            SET_STOP(stop_at = 0);                                       \
            if constexpr (kHazards) {                                    \
                hz.load_partial = (d->flags & kPartialLoad);             \
                hz.load_pc = CUR_PC();                                   \
                hz.load_addr = d->op == Op::Mfc0 ? kNoPc : hz.last_addr; \
            }                                                            \
        }                                                                \
        RETIRE();                                                        \
    } while (0)
// Memory accesses: the slow paths may lower stop_at (a device event, a stop).
#define LOAD(size, addr, value) \
    ((kHazards ? void(hz.last_addr = (addr)) : void()), load<size>((addr), (value), stop, left))
#define STORE(size, addr, value) (store<size>((addr), (value), stop, left))
#define SET_STOP(value) set_stop(stop, left, CYCLE(), (value))
#define RAISE(code)        \
    do {                   \
        exc_code = (code); \
        goto raise;        \
    } while (0)
#define ADDRESS_ERROR(code, addr) \
    do {                          \
        cp0.badvaddr = (addr);    \
        RAISE(code);              \
    } while (0)
#define RECHECK()              \
    do {                       \
        exit = Exit::Recheck;  \
        SET_STOP(stop_at = 0); \
    } while (0)
#define RS r[d->rs]
#define RT r[d->rt]
#define EA (r[d->rs] + d->imm)

    if (left < 0) goto check_exit;
    DISPATCH_CURRENT();

// Reached when cycle >= stop, after an instruction ran (or on entry); d is
// the entry to run now.
check_exit:
    if (load_stage == 2) {  // the delay slot instruction has run
        if (slot_entry->dst != load_reg) r[load_reg] = load_value;
        load_reg = kSinkReg;
        load_stage = 0;
    } else if (load_stage == 1) {
        load_stage = 2;
        slot_entry = d;  // decoded in place if it is not yet
    }
    // A write to Status or Cause, or a device line, may have made an
    // interrupt pending: take it here rather than leave the loop for it.
    // At the scheduler's deadline, before the caller's limit, deliver the
    // events here and go on, taking an interrupt they raise.
    {
        bool take = false;
        if (exit == Exit::Recheck && CYCLE() < run_limit) {
            exit = Exit::None;
            take = cp0.interrupt_pending(irq.cause_bits());
        } else if (at_event_deadline(CYCLE())) {
            if (!deliver_due_events(CYCLE())) goto out;
            take = CYCLE() < run_limit && cp0.interrupt_pending(irq.cause_bits());
        }
        if (take) {
            if (load_stage) {  // the load in flight lands first, as on any exception
                r[load_reg] = load_value;
                load_reg = kSinkReg;
                load_stage = 0;
            }
            enter_exception(kExcInt, 0, address_of(d), CYCLE() == slot_cycle);
            d = code + ((kExceptionVector - Bus::kRamBase) >> 2);
            next = d + 1;
        }
    }
    if (exit != Exit::None || CYCLE() >= run_limit) goto out;
    SET_STOP(stop_at = load_stage ? 0 : run_limit);
    DISPATCH_CURRENT();

checks:
    __attribute__((unused));  // only the checking instantiation jumps here
    if constexpr (kHazards) {
        // Decode here, not in op_Decode: the checker needs the real fields.
        if (d->op == Op::Decode && !decode_entry(d)) goto fetch_past_ram;
        if (d->op == Op::BadFetch) goto op_BadFetch;
        if (d->op == Op::Breakpoint && CUR_PC() != skip_bp) goto op_Breakpoint;
        if (watch && watch_stops(*d, CUR_PC())) {
            exit = Exit::Watch;
            goto out;
        }
        if (hazard_mode != HazardMode::Off && may_be_hazard(*d, load_reg, hz)) {
            bool stop_here = check_hazard(*d, CUR_PC(), load_reg, hz);
            if (stop_at < stop) SET_STOP(stop_at);  // the handler may have asked to stop
            if (stop_here) {
                exit = Exit::Hazard;
                goto out;
            }
        }
        if (hz.since_hilo_read < 2) ++hz.since_hilo_read;
        if (trace) trace(CUR_PC(), CYCLE());
    }
    goto* kHandlers[unsigned(d->op)];

op_BadFetch:
    exc_pc = address_of(d);
    exc_in_slot = CYCLE() == slot_cycle;
    if (exc_pc & 3) {
        cp0.badvaddr = exc_pc;
        exc_code = kExcAdEL;
    } else {
        exc_code = kExcIBE;
    }
    goto raise_at;
fetch_past_ram:
    exc_pc = Bus::kRamEnd;
    exc_in_slot = CYCLE() == slot_cycle;
    exc_code = kExcIBE;
    goto raise_at;

raise:
    exc_pc = CUR_PC();
    exc_in_slot = CYCLE() == slot_cycle;
raise_at:
    if (load_stage) {  // a load in flight completes before the exception
        r[load_reg] = load_value;
        load_reg = kSinkReg;
        load_stage = 0;
        SET_STOP(stop_at = exit == Exit::None ? run_limit : 0);
    }
    --left;
    ++faults;
    enter_exception(exc_code, exc_cop, exc_pc, exc_in_slot);
    exc_cop = 0;  // Cause.CE names a coprocessor for CpU only
    d = code + ((kExceptionVector - Bus::kRamBase) >> 2);
    next = d + 1;
    if ((exception_stops >> (exc_code & 31)) & 1u) {  // a debugger asked to see this one
        stopped_code = exc_code;
        exit = Exit::Exception;
        goto out;
    }
    if (left < 0) goto check_exit;
    DISPATCH_CURRENT();

// A taken branch out of RAM, or to itself.
rare_branch:
    if (!(d->flags & kSelfBranch)) {
        slot_cycle = CYCLE() + 1;
        ADVANCE(entry_for(d->imm));
    }
    {
        // clang-format off
    // A branch to itself with a nop in its slot spins until an interrupt.
    // If none can come, the board is halted; otherwise skip whole
    // iterations up to the end of the run, which ends in the same state as
    // running them.
    uint32_t at = CUR_PC();
    bool branch_in_slot = CYCLE() == slot_cycle;
    slot_cycle = CYCLE() + 1;
    if (branch_in_slot || bus.peek_word(at + 4) != 0) ADVANCE(d);
    if (!interrupt_possible()) {
        next = d + 1;
        slot_cycle = ~Cycle(0);
        exit = Exit::Halted;
        goto out;
    // clang-format off
    // clang-format off
    // clang-format off
            // clang-format on
            // clang-format on
            // clang-format on
            // clang-format on
        }
        --left;
        if (run_limit != kNever && run_limit > CYCLE()) left -= int64_t((run_limit - CYCLE()) & ~Cycle(1));
        slot_cycle = CYCLE();
        next = d;
        d = d + 1;
        if (left < 0) goto check_exit;
        DISPATCH_CURRENT();
    }

op_Decode:
    if (!decode_entry(d)) goto fetch_past_ram;
    goto* kHandlers[unsigned(d->op)];
op_Breakpoint:
    if (CUR_PC() == skip_bp) {
        skip_bp = kNoPc;
        goto* kHandlers[unsigned(d->marked_op)];
    }
    exit = Exit::Breakpoint;
    goto out;
// A compiled block starts here. It runs when it fits before the stop and
// the word is not a delay slot; otherwise the word runs as it is.
op_JitBlock:
    // With the checker on, the head has been checked; a block compiled for
    // the checker holds nothing more to check, unless its second
    // instruction writes HI/LO within two of an mfhi/mflo.
    if (JitBlock* b = jit_heads[d - code];
        !kHazards || (b->checked && (hz.since_hilo_read >= 2 || !b->hilo_write_second))) {
        // Where the block does not fit before the stop, as much of it as does.
        if (next == d + 1 && left < int64_t(b->len) - 1 && left >= 0) b = jit.prefix(*b, uint32_t(left + 1));
        // Compiled code takes two instructions to have passed since the last
        // mfhi/mflo at the stop after a block (where it may take an
        // interrupt): a copy of the head alone runs only when they have.
        const bool two_passed = !kHazards || !b || b->len > 1 || hz.since_hilo_read >= 2;
        if (b && two_passed && next == d + 1 && left >= int64_t(b->len) - 1) {
            jit_ctx.cycle0 = CYCLE();
            jit_ctx.limit = std::min<uint64_t>(uint64_t(left) + 1, kJitMaxCall);
            const Cycle stop_before = stop_at;
            const uint64_t result = b->fn(&jit_ctx);
            const uint32_t retired_here = uint32_t(result) & ~(kJitFaulted | kJitInSlot);
            left -= retired_here;
            jit_retired += retired_here;
            d = entry_for(uint32_t(result >> 32));
            next = d + 1;
            if (jit_ctx.slot_exit) {  // it ends in the slot of a branch it ran
                jit_ctx.slot_exit = 0;
                next = entry_for(jit_ctx.slot_target);
                slot_cycle = CYCLE();
            }
            // A device moved the stop, or the call went on past it.
            if (stop_at != stop_before || left < -1) SET_STOP(stop_at);
            if constexpr (kHazards) {
                // The head was checked before the call; each instruction after
                // it counts, and so does one that faulted, which was checked
                // too as far as the exception vector can tell. An mfhi/mflo
                // the call ran has two instructions after it there already,
                // unless the call ended right after one (the count is one).
                const uint32_t checked_after =
                    (uint32_t(result) & kJitFaulted) || !retired_here ? retired_here : retired_here - 1;
                hz.since_hilo_read = std::min<uint32_t>(2, hz.since_hilo_read + std::min<uint32_t>(checked_after, 2));
                if (jit_ctx.hilo_read_near) {
                    hz.since_hilo_read = 1;
                    hz.hilo_read_pc = jit_ctx.hilo_read_pc;
                }
            }
            jit_ctx.hilo_read_near = 0;
            if (uint32_t(result) & kJitFaulted) {
                exc_code = jit_ctx.fault_code;
                if (exc_code == kExcAdEL || exc_code == kExcAdES) cp0.badvaddr = jit_ctx.fault_address;
                exc_pc = CUR_PC();
                // In a slot of the block's own branch, or the block began
                // in the slot of a branch the interpreter ran (not taken).
                exc_in_slot = (uint32_t(result) & kJitInSlot) != 0 || CYCLE() == slot_cycle;
                goto raise_at;
            }
            if (left < 0) goto check_exit;
            DISPATCH_CURRENT();
        }
    }
    goto* kHandlers[unsigned(d->marked_op)];
// The head of a loop that may only poll: skip whole iterations where they
// can be, then run the head's own instruction (checked already).
op_WaitLoop:
    // A debugger's watch or trace sees every access and instruction.
    if (wait_skip_on && next == d + 1 && !load_stage && CYCLE() != slot_cycle && !watch && !trace) {
        const uint64_t skipped = skip_wait_loop(CUR_PC(), CYCLE(), uint64_t(left), kHazards, hz);
        left -= int64_t(skipped);
    }
    goto* kHandlers[unsigned(d->marked_op)];
// The first of many zero words: as many run at once as fit before the stop
// (those up to the end of the page, and never past a breakpoint).
op_NopRun:
    if (next == d + 1 && !load_stage && CYCLE() != slot_cycle && !watch && !trace) {
        const uint32_t at = CUR_PC();
        const uint32_t k = zero_words_from(at, uint32_t(std::min<int64_t>(left, Bus::kWordsPerPage)));
        if (k > 1) {
            if (code_watch) watch_code_run(at, k);
            if constexpr (kHazards) hz.since_hilo_read = std::min<uint32_t>(2, hz.since_hilo_read + k - 1);
            // The entry is not kept: a long run of zeros holds no decoded
            // state where it has passed (the memory goes back to the host).
            *d = DecodedInsn{};
            decoded_ram.release_if_blank(d);
            d += k;
            next = d + 1;
            left -= int64_t(k);
            DISPATCH_CURRENT();
        }
    }
    *d = DecodedInsn{};
    decoded_ram.release_if_blank(d);
    RETIRE();
// clang-format off
op_Nop: RETIRE();
op_Reserved: RAISE(kExcRI);
// clang-format on
op_CopUnusable:
    exc_cop = d->imm;
    RAISE(kExcCpU);

// clang-format off
op_Sll: SET_DST(RT << d->sa); RETIRE();
op_Srl: SET_DST(RT >> d->sa); RETIRE();
op_Sra: SET_DST(uint32_t(int32_t(RT) >> d->sa)); RETIRE();
op_Sllv: SET_DST(RT << (RS & 31)); RETIRE();
op_Srlv: SET_DST(RT >> (RS & 31)); RETIRE();
op_Srav: SET_DST(uint32_t(int32_t(RT) >> (RS & 31))); RETIRE();
// clang-format on
op_Jr:
    slot_cycle = CYCLE() + 1;
    ADVANCE(entry_for(RS));
op_Jalr : {
    DecodedInsn* target = entry_for(RS);
    SET_DST(LINK());
    slot_cycle = CYCLE() + 1;
    ADVANCE(target);
}
// clang-format off
op_Syscall: RAISE(kExcSys);
op_Break: RAISE(kExcBp);
// clang-format on
op_Mfhi:
    SET_DST(hi);
    // clang-format off
    if constexpr (kHazards) { hz.since_hilo_read = 0; hz.hilo_read_pc = CUR_PC(); }
    // clang-format on
    RETIRE();
op_Mflo:
    SET_DST(lo);
    // clang-format off
    if constexpr (kHazards) { hz.since_hilo_read = 0; hz.hilo_read_pc = CUR_PC(); }
    // clang-format on
    RETIRE();
// clang-format off
op_Mthi: hi = RS; RETIRE();
op_Mtlo: lo = RS; RETIRE();
op_Mult: {
    // clang-format on
    int64_t p = int64_t(int32_t(RS)) * int64_t(int32_t(RT));
    lo = uint32_t(p);
    hi = uint32_t(uint64_t(p) >> 32);
    RETIRE();
}
op_Multu : {
    uint64_t p = uint64_t(RS) * uint64_t(RT);
    lo = uint32_t(p);
    hi = uint32_t(p >> 32);
    RETIRE();
}
// clang-format off
op_Div: divide(RS, RT, true); RETIRE();
op_Divu: divide(RS, RT, false); RETIRE();
op_Add: {
    // clang-format on
    uint32_t a = RS, b = RT, s = a + b;
    if (((a ^ s) & (b ^ s)) >> 31) RAISE(kExcOv);
    SET_DST(s);
    RETIRE();
}
// clang-format off
op_Addu: SET_DST(RS + RT); RETIRE();
op_Sub: {
    // clang-format on
    uint32_t a = RS, b = RT, s = a - b;
    if (((a ^ b) & (a ^ s)) >> 31) RAISE(kExcOv);
    SET_DST(s);
    RETIRE();
}
// clang-format off
op_Subu: SET_DST(RS - RT); RETIRE();
op_And: SET_DST(RS & RT); RETIRE();
op_Or: SET_DST(RS | RT); RETIRE();
op_Xor: SET_DST(RS ^ RT); RETIRE();
op_Nor: SET_DST(~(RS | RT)); RETIRE();
op_Slt: SET_DST(int32_t(RS) < int32_t(RT)); RETIRE();
op_Sltu: SET_DST(RS < RT); RETIRE();
// clang-format on

// Taken or not, the next instruction sits in the delay slot.
#define BRANCH_IF(cond)                                                  \
    do {                                                                 \
        if (cond) {                                                      \
            if (d->flags & (kSelfBranch | kFarTarget)) goto rare_branch; \
            slot_cycle = CYCLE() + 1;                                    \
            ADVANCE(d + int32_t(d->imm));                                \
        }                                                                \
        slot_cycle = CYCLE() + 1;                                        \
        ADVANCE(next + 1);                                               \
    } while (0)
// clang-format off
op_Bltz: BRANCH_IF(int32_t(RS) < 0);
op_Bgez: BRANCH_IF(int32_t(RS) >= 0);
op_Bltzal: {
    // clang-format on
    bool taken = int32_t(RS) < 0;
    SET_DST(LINK());
    BRANCH_IF(taken);
}
op_Bgezal : {
    bool taken = int32_t(RS) >= 0;
    SET_DST(LINK());
    BRANCH_IF(taken);
}
op_J:
    BRANCH_IF(true);
op_Jal:
    SET_DST(LINK());
    BRANCH_IF(true);
// clang-format off
op_Beq: BRANCH_IF(RS == RT);
op_Bne: BRANCH_IF(RS != RT);
op_Blez: BRANCH_IF(int32_t(RS) <= 0);
op_Bgtz: BRANCH_IF(int32_t(RS) > 0);
// clang-format on
#undef BRANCH_IF

op_Addi : {
    uint32_t a = RS, b = d->imm, s = a + b;
    if (((a ^ s) & (b ^ s)) >> 31) RAISE(kExcOv);
    SET_DST(s);
    RETIRE();
}
// clang-format off
op_Addiu: SET_DST(RS + d->imm); RETIRE();
op_Slti: SET_DST(int32_t(RS) < int32_t(d->imm)); RETIRE();
op_Sltiu: SET_DST(RS < d->imm); RETIRE();
op_Andi: SET_DST(RS & d->imm); RETIRE();
op_Ori: SET_DST(RS | d->imm); RETIRE();
op_Xori: SET_DST(RS ^ d->imm); RETIRE();
op_Lui: SET_DST(d->imm); RETIRE();
    // clang-format on

op_Mfc0:
    FINISH_LOAD(cp0.read(d->imm, irq.cause_bits(), kPrid));
op_Mtc0:
    cp0.write(d->imm, RT, false);
    if (cp0_write_needs_recheck(d->imm)) RECHECK();
    RETIRE();
op_Rfe:
    cp0.return_from_exception();
    RECHECK();
    RETIRE();
op_CacheOp:
    ++cache_op_count[d->imm - 0x20];
    RETIRE();

op_Lb : {
    uint32_t a = EA, v;
    if (!LOAD(1, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(uint32_t(int32_t(int8_t(v))));
}
op_Lbu : {
    uint32_t a = EA, v;
    if (!LOAD(1, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(v);
}
op_Lh : {
    uint32_t a = EA, v;
    if (a & 1) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(2, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(uint32_t(int32_t(int16_t(v))));
}
op_Lhu : {
    uint32_t a = EA, v;
    if (a & 1) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(2, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(v);
}
op_Lw : {
    uint32_t a = EA, v;
    if (a & 3) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(4, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(v);
}
// lwl/lwr merge into the register as the pipeline forwards it: the value of
// a load still in flight to the same register, else the register.
op_Lwl : {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    uint32_t old = load_reg == d->rt ? load_value : RT;
    FINISH_LOAD(lwl_merge(m, old, a));
}
op_Lwr : {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    uint32_t old = load_reg == d->rt ? load_value : RT;
    FINISH_LOAD(lwr_merge(m, old, a));
}
op_Sb : {
    if (!STORE(1, EA, RT & 0xFFu)) RAISE(kExcDBE);
    RETIRE();
}
op_Sh : {
    uint32_t a = EA;
    if (a & 1) ADDRESS_ERROR(kExcAdES, a);
    if (!STORE(2, a, RT & 0xFFFFu)) RAISE(kExcDBE);
    RETIRE();
}
op_Sw : {
    uint32_t a = EA;
    if (a & 3) ADDRESS_ERROR(kExcAdES, a);
    if (!STORE(4, a, RT)) RAISE(kExcDBE);
    RETIRE();
}
// swl/swr read, merge and write the whole word. Outside RAM the device sees
// that read and that write: the board's devices decode whole words only.
op_Swl : {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    if (!STORE(4, a & ~3u, swl_merge(m, RT, a))) RAISE(kExcDBE);
    RETIRE();
}
op_Swr : {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    if (!STORE(4, a & ~3u, swr_merge(m, RT, a))) RAISE(kExcDBE);
    RETIRE();
}
op_Lwc0 : {
    uint32_t a = EA, v;
    if (a & 3) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(4, a, v)) RAISE(kExcDBE);
    cp0.write(d->rt, v, false);
    if (cp0_write_needs_recheck(d->rt)) RECHECK();
    RETIRE();
}
op_Swc0 : {
    uint32_t a = EA;
    if (a & 3) ADDRESS_ERROR(kExcAdES, a);
    if (!STORE(4, a, cp0.read(d->rt, irq.cause_bits(), kPrid))) RAISE(kExcDBE);
    RETIRE();
}

out:
    // A load still in flight whose register the next instruction does not
    // read lands now: nothing could tell, and between runs the register
    // then shows the value it has for every later instruction.
    if (load_stage && (d->op != Op::Decode || decode_entry(d)) && !((d->reads >> load_reg) & 1u)) {
        r[load_reg] = load_value;
        load_reg = kSinkReg;
    }
    pc = address_of(d);
    npc = address_of(next);
    const Cycle cycle = CYCLE();
    in_slot = cycle == slot_cycle;
    // A value still in load_value lands after the next instruction.
    hazard_state = hz;
    retired += (cycle - start) - faults;
    sched.set_now(cycle);
    regs[0] = 0;

#undef CUR_PC
#undef DISPATCH_CURRENT
#undef ADVANCE
#undef RETIRE
#undef LINK
#undef SET_DST
#undef FINISH_LOAD
#undef LOAD
#undef SET_STOP
#undef CYCLE
#undef STORE
#undef RAISE
#undef ADDRESS_ERROR
#undef RECHECK
#undef RS
#undef RT
#undef EA
}

template void Cpu::Impl::execute<false>(uint32_t);
template void Cpu::Impl::execute<true>(uint32_t);

}  // namespace boardsim
