// The slow paths compiled code calls: device and partial-word accesses,
// CP0 writes, and the stop between blocks, done by the CPU's own code.
#include <algorithm>

#include "cpu/alu.h"
#include "cpu/cpu_impl.h"

namespace boardsim {

namespace {

// The access's cycle is the block's first plus the instruction's index.
Cycle jit_cycle(const JitContext* c, uint32_t info) { return c->cycle0 + c->done + ((info >> 8) & 0x7FFFFFu); }

}  // namespace

// A device access may move the stop, ask for an interrupt check or a
// stop, or write code: then the call ends after the instruction.
struct Cpu::Impl::DeviceWatch {
    explicit DeviceWatch(const Impl& i) : impl(i), stop_at(i.stop_at), kills(i.jit.kills()) {}
    JitStatus status() const {
        bool same =
            impl.stop_at == stop_at && impl.jit.kills() == kills && impl.exit == Exit::None && !impl.stop_requested;
        return same ? kJitGoOn : kJitLeave;
    }
    const Impl& impl;
    Cycle stop_at;
    uint64_t kills;
};

bool Cpu::Impl::jit_store_word(uint32_t addr, unsigned size, uint32_t value, Cycle cycle, JitStatus& status) {
    if (Bus::is_ram(addr)) {
        bus.ram_page(addr);
        uint32_t off = addr - Bus::kRamBase;
        if (code_pages[off >> Bus::kPageBits] && jit.covered(off)) status = kJitLeave;
        return store_ram(addr, size, value);
    }
    DeviceWatch watch(*this);
    bool ok = write_slow(addr, size, value, cycle);
    if (watch.status() == kJitLeave) status = kJitLeave;
    return ok;
}

uint64_t Cpu::Impl::jit_load(JitContext* c, uint32_t addr, uint32_t info) {
    Impl& self = of(c);
    if (const LoadPort* p = self.load_port(addr, info & 0xFFu)) {  // changes nothing the CPU looks at
        self.sched.set_now(jit_cycle(c, info));
        return p->load(p->device);
    }
    uint32_t value = 0;
    DeviceWatch watch(self);
    if (!self.read_slow(addr, info & 0xFFu, value, jit_cycle(c, info))) return uint64_t(kJitFault) << 32;
    return value | uint64_t(watch.status()) << 32;
}

uint32_t Cpu::Impl::jit_store(JitContext* c, uint32_t addr, uint32_t value, uint32_t info) {
    Impl& self = of(c);
    if (const StorePort* p = self.store_port(addr, info & 0xFFu)) {  // a port's device writes no RAM
        self.sched.set_now(jit_cycle(c, info));
        return p->store(p->device, value) && p->may_look ? jit_after_port(c) : kJitGoOn;
    }
    return self.jit_store_other(c, addr, value, info);
}

// After a port's store that asked for a look: the store ends the call only
// when it moved the stop, made an interrupt pending or asked to stop.
uint32_t Cpu::Impl::jit_after_port(JitContext* c) {
    Impl& self = of(c);
    const Cycle stop_before = self.stop_at;
    self.after_device_access();
    const bool same = self.stop_at == stop_before && self.exit == Exit::None && !self.stop_requested;
    return same ? kJitGoOn : kJitLeave;
}

// Any other store: out of line, so that the port's path saves few registers.
__attribute__((noinline)) uint32_t Cpu::Impl::jit_store_other(JitContext* c, uint32_t addr, uint32_t value,
                                                              uint32_t info) {
    JitStatus status = kJitGoOn;
    if (!jit_store_word(addr, info & 0xFFu, value, jit_cycle(c, info), status)) return kJitFault;
    return status;
}

uint64_t Cpu::Impl::jit_load_partial(JitContext* c, uint32_t addr, uint32_t old, uint32_t info) {
    Impl& self = of(c);
    uint32_t m = 0;
    uint32_t aligned = addr & ~3u;
    DeviceWatch watch(self);
    if (!self.read_slow(aligned, 4, m, jit_cycle(c, info))) return uint64_t(kJitFault) << 32;
    uint32_t v = (info & 0x80000000u) ? lwr_merge(m, old, addr) : lwl_merge(m, old, addr);
    return v | uint64_t(watch.status()) << 32;
}

// As the interpreter's handlers do. After a write to Status or Cause, or
// rfe, an interrupt that has become pending is taken before the next
// instruction: the block ends and the loop takes it.
uint64_t Cpu::Impl::jit_cop0(JitContext* c, uint32_t op, uint32_t arg, uint32_t rt) {
    Impl& self = of(c);
    switch (Op(op)) {
        case Op::Mtc0:
            self.cp0.write(arg, rt, false);
            if (!self.cp0_write_needs_recheck(arg)) return kJitGoOn;
            break;
        case Op::Rfe:  // done in place, and it left an interrupt pending
            if ((arg & kJitRfeBeforeJump) && self.interrupt_at_jump(c, arg & ~kJitRfeBeforeJump)) return kJitGoOn;
            break;
        default: ++self.cache_op_count[arg - 0x20]; return kJitGoOn;  // CacheOp
    }
    if (!self.cp0.interrupt_pending(self.irq.cause_bits())) return kJitGoOn;
    self.exit = Exit::Recheck;
    self.stop_at = 0;
    return uint64_t(kJitLeave) << 32;
}

// An rfe at `index` in the slot of the block's closing jr or jalr has left
// an interrupt pending. The loop would take it at the jump's target, in the
// cycle after the rfe, if that comes before the run's limit (otherwise the
// events due there go first): it is taken here instead, and the block goes
// on to the exception vector, chained as any jump is.
bool Cpu::Impl::interrupt_at_jump(JitContext* c, uint32_t index) {
    const Cycle cycle = c->cycle0 + c->done + index + 1;
    if (exit != Exit::None || cycle >= run_limit) return false;
    enter_exception(kExcInt, 0, c->branch_pc, false);
    c->branch_pc = kExceptionVector;
    return true;
}

// The events due at `cycle` are delivered, the next instruction is the
// one at pc (in a delay slot, of a branch already run, if in_slot): the
// interrupt they raise is taken, and the call goes on to the next stop.
inline JitBlock* Cpu::Impl::jit_after_events(JitContext* c, uint32_t pc, Cycle cycle, bool in_slot, uint64_t done) {
    stop_at = run_limit;
    const bool take = cycle < run_limit && cp0.interrupt_pending(irq.cause_bits());
    if (take) {
        enter_exception(kExcInt, 0, pc, in_slot);
        // The handler's return looks up the block at the EPC, whose entry
        // and fields have mostly left the cache since the last interrupt
        // there: fetched now, while the device and the handler run.
        if (const JitBlock* back = Bus::is_ram(cp0.epc) ? jit_heads[(cp0.epc - Bus::kRamBase) >> 2] : nullptr)
            __builtin_prefetch(back);
        pc = c->resume_pc = kExceptionVector;
    } else if (in_slot) {
        c->slot_exit = 1;  // the interpreter goes on in the slot
        return nullptr;
    }
    if (cycle >= run_limit) return nullptr;
    c->limit = std::min<uint64_t>(done + std::min<uint64_t>(run_limit - cycle, kJitMaxCall), kJitMaxCall);
    JitBlock* next = jit_heads[(pc - Bus::kRamBase) >> 2];
    if (!next || done + next->len > c->limit) return nullptr;
    return next;
}

void Cpu::Impl::jit_link_jump(JitContext* c, JitChainSite* site, JitBlock* to) { of(c).jit.link_jump(*site, *to); }

void Cpu::Impl::jit_group_miss(JitContext* c, uint32_t head) { of(c).jit.group_missed(head); }

// The stop with nothing left of the call, before the instruction at
// c->resume_pc: in the delay slot of a branch a shorter copy has run, if it
// says so. There the events fall between the branch and its slot, and
// their interrupt is taken in the slot, as the interpreter would; if none
// is, the interpreter goes on in the slot. Little is kept across the
// events' calls: what follows them reads the context again.
inline JitBlock* Cpu::Impl::jit_events_stop(JitContext* c, uint64_t done) {
    if (const Cycle cycle = c->cycle0 + done; at_event_deadline(cycle) && deliver_due_events(cycle)) {
        const bool in_slot = c->stop_in_slot != 0;
        c->stop_in_slot = 0;
        return jit_after_events(c, c->resume_pc, sched.now(), in_slot, done);
    }
    c->slot_exit = c->stop_in_slot;
    c->stop_in_slot = 0;
    return nullptr;
}

// The stop inside a call of compiled code, met between blocks: see
// JitContext::at_stop. What the loop does at its stop (check_exit), for
// the case where nothing else needs a look: no load in flight, no
// interrupt check asked for, no stop requested.
JitBlock* Cpu::Impl::jit_at_stop(JitContext* c, uint32_t pc, uint64_t done) {
    Impl& self = of(c);
    c->resume_pc = pc;
    const uint64_t left_in_call = c->limit - done;
    if (left_in_call == 0) return self.jit_events_stop(c, done);
    // After a shorter copy the block that follows may fit after all,
    // or there may be none.
    JitBlock* b = self.jit_heads[(pc - Bus::kRamBase) >> 2];
    if (!b) return nullptr;
    if (b->len <= left_in_call) return b;
    return self.jit.prefix(*b, uint32_t(left_in_call));  // fewer than its length
}

// The stop with nothing left of the call (as at the end of a shorter copy).
JitBlock* Cpu::Impl::jit_at_end(JitContext* c, uint32_t pc, uint64_t done) {
    c->resume_pc = pc;
    return of(c).jit_events_stop(c, done);
}

uint32_t Cpu::Impl::jit_store_partial(JitContext* c, uint32_t addr, uint32_t value, uint32_t info) {
    Impl& self = of(c);
    uint32_t m = 0;
    uint32_t aligned = addr & ~3u;
    Cycle cycle = jit_cycle(c, info);
    DeviceWatch watch(self);
    if (!self.read_slow(aligned, 4, m, cycle)) return kJitFault;
    JitStatus status = watch.status();
    uint32_t merged = (info & 0x80000000u) ? swr_merge(m, value, addr) : swl_merge(m, value, addr);
    if (!self.jit_store_word(aligned, 4, merged, cycle, status)) return kJitFault;
    return status;
}

}  // namespace boardsim
