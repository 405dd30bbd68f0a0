// Host code for translated runs, x86-64 (System V). Emitted with Xbyak into
// one arena mapped read-write-execute.
//
// In a block: rbx the GPR file, r12 RAM (as one span), r14 the JitContext,
// r15 the block cache's marks (one byte per RAM byte: present, decoded, a
// block depends on it), rbp the instructions done by earlier blocks of
// this call. Every emulated
// register lives in memory, so the state is exact at every exit.
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "bus/bus.h"
#include "cpu/cpu.h"
#include "cpu/jit/jit.h"

#if defined(__x86_64__)
#include <xbyak/xbyak.h>
#endif

namespace boardsim {

namespace {
constexpr size_t kArenaBytes = size_t(64) << 20;
}

#if defined(__x86_64__)

namespace {

using namespace Xbyak;
using namespace Xbyak::util;

// The way out of a call of compiled code, the same for every block and for
// the shared code: rax = retired | rdx (the pc) << 32, then the frame that
// the block's entry set up comes off.
void emit_return(CodeGenerator& g) {
    g.shl(rdx, 32);
    g.or_(rax, rdx);
    g.add(rsp, 8);
    g.pop(r15);
    g.pop(r14);
    g.pop(r13);
    g.pop(r12);
    g.pop(rbp);
    g.pop(rbx);
    g.ret();
}

template <typename T>
int context_offset(T JitContext::*member) {
    static const JitContext probe{};
    return int(reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe));
}

class BlockEmitter : public CodeGenerator {
public:
    BlockEmitter(const JitRun& run, const JitContext& ctx, const uint8_t* ask, uint8_t* at, size_t room)
        : CodeGenerator(room, at), run_(run), ctx_(ctx), ask_(ask), after_(run.insns.size()) {}

    void emit();
    const uint8_t* chained() const { return chained_; }
    // The block's jumps to fixed targets, unlinked, once it is ready.
    std::vector<JitChainSite> sites() const {
        std::vector<JitChainSite> out;
        for (const PendingSite& p : sites_)
            out.push_back(JitChainSite{p.length_at, p.jump_at, p.stub->getAddress(), p.target});
        return out;
    }

private:
    const JitRun& run_;
    const JitContext& ctx_;
    const uint8_t* ask_;  // the shared code that asks the CPU at a stop
    std::vector<Label> after_;  // bound after each instruction's inline code
    std::vector<std::function<void()>> cold_;  // out-of-line paths, emitted after the block
    std::deque<Label> labels_;  // stable addresses: Xbyak labels are not copied before use
    Label done_;
    Label end_unchained_;  // the end of the block for a last instruction that says leave
    const uint8_t* chained_ = nullptr;
    struct PendingSite {
        uint8_t* length_at;
        uint8_t* jump_at;
        const Label* stub;
        uint32_t target;
    };
    std::vector<PendingSite> sites_;
    // Registers whose value is known here, as the block is emitted in order:
    // $zero always, and what lui, ori, addiu and the like made of known
    // values. Memory still gets every write; only reads are folded.
    uint64_t known_ = 1;
    uint32_t value_[kRegFileSize] = {};

    bool is_known(unsigned r) const { return (known_ >> r) & 1; }
    void set_known(unsigned r, uint32_t v) {
        if (r == 0 || r >= 32) return;
        known_ |= uint64_t(1) << r;
        value_[r] = v;
    }
    void forget(unsigned r) {
        if (r != 0 && r < 64) known_ &= ~(uint64_t(1) << r);
    }
    bool fold(unsigned i);
    // The register whose value eax holds, from the instruction just emitted
    // (one that no other path joins after), or -1.
    int held_ = -1;
    void load_eax(unsigned r, int held) {
        if (held != int(r)) mov(eax, reg(r));
    }
    static int holding(unsigned r) { return r < 32 ? int(r) : -1; }

    Label& new_label() { return labels_.emplace_back(); }

    static constexpr uint32_t kRamBase = Bus::kRamBase;
    static constexpr uint32_t kRamSpan = Bus::kRamEnd - Bus::kRamBase;

    Address reg(unsigned n) { return dword[rbx + int(n * 4)]; }
    Address hi() { return dword[rbx + ctx_.hi_offset]; }
    Address lo() { return dword[rbx + ctx_.lo_offset]; }
    Address taken() { return byte[r14 + context_offset(&JitContext::taken)]; }
    template <typename T>
    Address field(T JitContext::*member) {
        return ptr[r14 + context_offset(member)];
    }

    unsigned count() const { return unsigned(run_.insns.size()); }
    bool is_last(unsigned i) const { return i + 1 == count(); }
    bool is_slot(unsigned i) const { return run_.ends_in_branch && is_last(i); }
    uint32_t pc_of(unsigned i) const { return run_.insns[i].pc; }

    // Leave with `retired` instructions of this block done, going on at `pc`.
    void leave(uint32_t retired, uint32_t pc) {
        const uint32_t flags = kJitFaulted | kJitInSlot;
        lea(eax, ptr[rbp + int(retired & ~flags)]);
        if (retired & flags) or_(eax, retired & flags);
        mov(edx, pc);
        jmp(done_, T_NEAR);
    }
    // Before a slow path: it works out the cycle from ctx.done.
    void publish_done() { mov(field(&JitContext::done), rbp); }
    // The stub for a fault at instruction i: it does not complete, and the
    // interpreter takes exception `code` there (BadVAddr from esi for an
    // address error).
    Label& fault_stub(unsigned i, uint32_t code, bool address_error = false) {
        Label* l = &new_label();
        cold_.push_back([this, l, i, code, address_error] {
            L(*l);
            mov(dword[r14 + context_offset(&JitContext::fault_code)], code);
            if (address_error) mov(dword[r14 + context_offset(&JitContext::fault_address)], esi);
            leave(i | kJitFaulted | (is_slot(i) ? kJitInSlot : 0u), pc_of(i));
        });
        return *l;
    }
    // After a slow path returned status ecx (not a fault) for instruction i.
    void go_on_after_slow_path(unsigned i) {
        test(ecx, ecx);
        jz(after_[i], T_NEAR);
        if (is_last(i))
            jmp(end_unchained_, T_NEAR);  // the block's own end, but no further
        else
            leave(i + 1, pc_of(i) + 4);
    }
    // As above, with the status in eax.
    void go_on_after_store(unsigned i, Label& fault) {
        cmp(eax, kJitFault);
        je(fault, T_NEAR);
        mov(ecx, eax);
        go_on_after_slow_path(i);
    }

    // esi = the effective address of a memory instruction.
    void effective_address(const DecodedInsn& d) {
        mov(esi, reg(d.rs));
        if (d.imm) add(esi, d.imm);
    }
    // The fault stub for an access of `size` bytes that is not aligned to
    // it: the address error `code` (AdEL or AdES).
    Label* aligned_address(unsigned i, unsigned size, uint32_t code) {
        return size > 1 ? &fault_stub(i, code, true) : nullptr;
    }
    // eax = the effective address's offset from the RAM base; one test for
    // RAM and alignment (the span is a power of two), the rare case sorting
    // out which of the two it was. Every way to `slow` has eax as it was
    // computed here: the slow path makes the address (esi) again from it.
    void ram_offset(const DecodedInsn& d, Label& slow, unsigned size, Label* misaligned) {
        static_assert((kRamSpan & (kRamSpan - 1)) == 0, "the RAM span is a power of two");
        mov(esi, reg(d.rs));
        lea(eax, ptr[rsi + (int32_t(d.imm) - int32_t(kRamBase))]);
        Label& odd = new_label();
        test(eax, ~(kRamSpan - 1) | (size - 1));
        jnz(size > 1 ? odd : slow, T_NEAR);
        if (size > 1) {
            cold_.push_back([this, o = &odd, s = &slow, m = misaligned, size] {
                L(*o);
                address_from_offset();
                test(esi, size - 1);
                jnz(*m, T_NEAR);
                jmp(*s, T_NEAR);
            });
        }
    }
    // esi = the address whose offset from the RAM base eax holds.
    void address_from_offset() { lea(esi, ptr[rax + int32_t(kRamBase)]); }
    // The start of a memory access's slow path: the address in esi (known,
    // or rebuilt from the RAM offset), the count published, the context
    // first argument; the caller adds the rest and the call.
    void slow_access_prologue(bool fixed, uint32_t addr) {
        if (fixed)
            mov(esi, addr);
        else
            address_from_offset();
        publish_done();
        mov(rdi, r14);
    }
    // The address of a memory instruction when its base is known here.
    bool known_address(const DecodedInsn& d, uint32_t& addr) const {
        if (!is_known(d.rs)) return false;
        addr = value_[d.rs] + d.imm;
        return true;
    }
    void emit_load(unsigned i);
    void emit_store(unsigned i);
    void emit_partial(unsigned i);
    void emit_cop0(unsigned i);
    void emit_end(bool chain);
    void emit_div(const DecodedInsn& d, bool is_signed);
    void emit_straight(unsigned i);
    void emit_branch(unsigned i);
};

void BlockEmitter::emit_load(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const unsigned size = (d.op == Op::Lw) ? 4 : (d.op == Op::Lh || d.op == Op::Lhu) ? 2 : 1;
    Label& slow = new_label();
    Label& fault = fault_stub(i, kExcDBE);
    uint32_t addr = 0;
    const bool fixed = known_address(d, addr) && (addr & (size - 1)) == 0;
    // RAM words are kept in host order: the big-endian byte at offset k is
    // host byte k ^ 3, the halfword at k host halfword k ^ 2.
    auto load_at = [&](const RegExp& at4, const RegExp& at2, const RegExp& at1) {
        switch (d.op) {
            case Op::Lw: mov(eax, dword[at4]); break;
            case Op::Lb: movsx(eax, byte[at1]); break;
            case Op::Lbu: movzx(eax, byte[at1]); break;
            case Op::Lh: movsx(eax, word[at2]); break;
            default: movzx(eax, word[at2]); break;  // Lhu
        }
    };
    if (fixed && Bus::is_ram(addr)) {
        // A known aligned RAM address: only the page's presence is left.
        const int off = int(addr - kRamBase);
        test(byte[r15 + off], kMarkPresent);
        jz(slow, T_NEAR);
        load_at(r12 + off, r12 + (off ^ 2), r12 + (off ^ 3));
        mov(reg(d.dst), eax);
    } else if (fixed) {
        jmp(slow, T_NEAR);  // a device register: the bus's
    } else {
        Label* misaligned = aligned_address(i, size, kExcAdEL);
        ram_offset(d, slow, size, misaligned);
        test(byte[r15 + rax], kMarkPresent);
        jz(slow, T_NEAR);
        if (size == 2) xor_(eax, 2);
        if (size == 1) xor_(eax, 3);
        load_at(r12 + rax, r12 + rax, r12 + rax);
        mov(reg(d.dst), eax);
    }
    L(after_[i]);
    cold_.push_back([this, i, size, fixed, addr, s = &slow, f = &fault] {
        Label& slow = *s;
        Label& fault = *f;
        const DecodedInsn& dd = run_.insns[i].d;
        L(slow);
        slow_access_prologue(fixed, addr);
        mov(edx, size | (i << 8));
        call(field(&JitContext::load));
        mov(rcx, rax);
        shr(rcx, 32);
        cmp(ecx, kJitFault);
        je(fault, T_NEAR);
        switch (dd.op) {
            case Op::Lb: movsx(eax, al); break;
            case Op::Lbu: movzx(eax, al); break;
            case Op::Lh: movsx(eax, ax); break;
            case Op::Lhu: movzx(eax, ax); break;
            default: break;
        }
        mov(reg(dd.dst), eax);
        go_on_after_slow_path(i);
    });
}

void BlockEmitter::emit_store(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const unsigned size = d.op == Op::Sw ? 4 : d.op == Op::Sh ? 2 : 1;
    Label& slow = new_label();
    Label& marked = new_label();
    Label& back = new_label();
    Label& fault = fault_stub(i, kExcDBE);
    uint32_t addr = 0;
    const bool fixed = known_address(d, addr) && (addr & (size - 1)) == 0;
    const bool device = fixed && !Bus::is_ram(addr);
    auto store_at = [&](const RegExp& at4, const RegExp& at2, const RegExp& at1) {
        mov(ecx, reg(d.rt));
        switch (size) {
            case 4: mov(dword[at4], ecx); break;
            case 2: mov(word[at2], cx); break;
            default: mov(byte[at1], cl); break;
        }
    };
    if (fixed && !device) {
        // A known aligned RAM address: only the word's marks are left.
        const int off = int(addr - kRamBase);
        cmp(byte[r15 + off], kMarkPresent);
        jne(marked, T_NEAR);
        L(back);
        store_at(r12 + off, r12 + (off ^ 2), r12 + (off ^ 3));
    } else if (fixed) {
        jmp(slow, T_NEAR);  // a device register: the bus's
    } else {
        Label* misaligned = aligned_address(i, size, kExcAdES);
        ram_offset(d, slow, size, misaligned);
        cmp(byte[r15 + rax], kMarkPresent);
        jne(marked, T_NEAR);
        L(back);
        if (size == 2) xor_(eax, 2);
        if (size == 1) xor_(eax, 3);
        store_at(r12 + rax, r12 + rax, r12 + rax);
    }
    L(after_[i]);
    cold_.push_back([this, i, size, fixed, device, addr, s = &slow, m = &marked, b = &back, f = &fault] {
        Label& slow = *s;
        Label& back = *b;
        const DecodedInsn& dd = run_.insns[i].d;
        // A word with marks: one a block depends on, or in a page not yet
        // present, takes the slow path (which drops those blocks, or touches
        // the page); one that was decoded only loses its decoded entry.
        if (!device) {
            L(*m);
            if (fixed) mov(eax, addr - kRamBase);
            movzx(ecx, byte[r15 + rax]);
            and_(ecx, kMarkPresent | kMarkCovered);
            cmp(ecx, kMarkPresent);
            jne(slow, T_NEAR);
            mov(ecx, eax);
            and_(ecx, ~3u);
            and_(dword[r15 + rcx], ~0x02020202u);
            mov(r8, field(&JitContext::stale_marks));
            // The word's mark lies at (offset / 4) << stale_shift: a scaled
            // index of the word-aligned offset itself.
            if (ctx_.stale_shift >= 2 && ctx_.stale_shift <= 5) {
                mov(byte[r8 + rcx * (1 << (ctx_.stale_shift - 2))], ctx_.stale_op);
            } else {
                shr(ecx, 2);
                shl(rcx, ctx_.stale_shift);
                mov(byte[r8 + rcx], ctx_.stale_op);
            }
            jmp(back, T_NEAR);
        }

        L(slow);
        slow_access_prologue(fixed, addr);
        mov(edx, reg(dd.rt));
        if (size == 1) movzx(edx, dl);
        if (size == 2) movzx(edx, dx);
        mov(ecx, size | (i << 8));
        call(field(&JitContext::store));
        go_on_after_store(i, *f);
    });
}

// lwl/lwr/swl/swr: rare (unaligned copies), so always out of line.
void BlockEmitter::emit_partial(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const bool right = d.op == Op::Lwr || d.op == Op::Swr;
    const bool is_load = d.op == Op::Lwl || d.op == Op::Lwr;
    Label& fault = fault_stub(i, kExcDBE);
    effective_address(d);
    publish_done();
    mov(rdi, r14);
    mov(edx, reg(d.rt));
    mov(ecx, (i << 8) | (right ? 0x80000000u : 0u));
    if (is_load) {
        call(field(&JitContext::load_partial));
        mov(rcx, rax);
        shr(rcx, 32);
        cmp(ecx, kJitFault);
        je(fault, T_NEAR);
        mov(reg(d.dst), eax);
    } else {
        call(field(&JitContext::store_partial));
        cmp(eax, kJitFault);
        je(fault, T_NEAR);
        mov(ecx, eax);
    }
    go_on_after_slow_path(i);
    L(after_[i]);
}

// mfc0 (which lands at once, as a load does in a block) and rfe in place,
// mtc0 and the cache functions out of line, by the CPU's own code.
void BlockEmitter::emit_cop0(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    auto cp0_field = [&](uint32_t Cop0::*member) {
        static const Cop0 probe{};
        int off = int(reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe));
        return dword[rax + off];
    };
    if (d.op == Op::Mfc0) {
        mov(rax, field(&JitContext::cp0));
        switch (d.imm) {
            case Cop0::kBadVAddr: mov(eax, cp0_field(&Cop0::badvaddr)); break;
            case Cop0::kStatus: mov(eax, cp0_field(&Cop0::status)); break;
            case Cop0::kEpc: mov(eax, cp0_field(&Cop0::epc)); break;
            case Cop0::kTr: mov(eax, cp0_field(&Cop0::tr)); break;
            case Cop0::kPrid: mov(eax, Cpu::kPrid); break;
            case Cop0::kCause:
                mov(eax, cp0_field(&Cop0::cause));
                and_(eax, ~Cop0::kCauseHardware);
                mov(rcx, field(&JitContext::line_bits));
                mov(ecx, dword[rcx]);
                and_(ecx, Cop0::kCauseHardware);
                or_(eax, ecx);
                break;
            default: xor_(eax, eax); break;
        }
        mov(reg(d.dst), eax);
        L(after_[i]);
        return;
    }
    if (d.op == Op::Rfe) {
        // Pop the KU/IE stack; then, if an interrupt is pending, the loop
        // must take it before the next instruction.
        mov(rax, field(&JitContext::cp0));
        mov(ecx, cp0_field(&Cop0::status));
        mov(edx, ecx);
        shr(edx, 2);
        and_(edx, 0xF);
        and_(ecx, ~0xFu);
        or_(ecx, edx);
        mov(cp0_field(&Cop0::status), ecx);
        test(ecx, Cop0::kStatusIEc);
        jz(after_[i], T_NEAR);
        mov(edx, cp0_field(&Cop0::cause));
        and_(edx, Cop0::kCauseSoftware);
        mov(rax, field(&JitContext::line_bits));
        mov(eax, dword[rax]);
        and_(eax, Cop0::kCauseHardware);
        or_(edx, eax);
        and_(edx, ecx);
        test(edx, Cop0::kStatusIM);
        jz(after_[i], T_NEAR);
    }
    // rfe: its index, and whether the block's jr or jalr jumps after it.
    const bool rfe = d.op == Op::Rfe;
    const Op closing = run_.ends_in_branch ? run_.insns[count() - 2].d.op : Op::Nop;
    const bool after_jump = is_slot(i) && (closing == Op::Jr || closing == Op::Jalr);
    if (rfe) publish_done();
    mov(rdi, r14);
    mov(esi, uint32_t(d.op));
    mov(edx, rfe ? i | (after_jump ? kJitRfeBeforeJump : 0u) : d.imm);
    mov(ecx, reg(d.rt));
    call(field(&JitContext::cop0));
    shr(rax, 32);
    mov(ecx, eax);
    go_on_after_slow_path(i);
    L(after_[i]);
}

// The R3000 divider does not trap: a zero divisor leaves the dividend in HI
// and all ones in LO (+1 for a negative signed dividend); 0x80000000 / -1
// gives 0x80000000 remainder 0.
void BlockEmitter::emit_div(const DecodedInsn& d, bool is_signed) {
    Label by_zero, normal, end;
    mov(eax, reg(d.rs));
    mov(ecx, reg(d.rt));
    test(ecx, ecx);
    jz(by_zero, T_NEAR);
    if (is_signed) {
        cmp(ecx, -1);
        jne(normal, T_NEAR);
        cmp(eax, 0x80000000u);
        jne(normal, T_NEAR);
        mov(lo(), eax);
        mov(hi(), 0);
        jmp(end, T_NEAR);
        L(normal);
        cdq();
        idiv(ecx);
    } else {
        xor_(edx, edx);
        div(ecx);
    }
    mov(lo(), eax);
    mov(hi(), edx);
    jmp(end, T_NEAR);
    L(by_zero);
    mov(hi(), eax);
    if (is_signed) {
        sar(eax, 31);  // -1 for a negative dividend, else 0
        add(eax, eax);
        not_(eax);  // 1, else all ones
        mov(lo(), eax);
    } else {
        mov(lo(), 0xFFFFFFFFu);
    }
    L(end);
}

// An ALU instruction whose operands are all known here: its result is
// stored as a constant, and known in turn. False where it is not such an
// instruction (or would trap on overflow).
bool BlockEmitter::fold(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const bool reads_rt = !(d.op == Op::Addi || d.op == Op::Addiu || d.op == Op::Slti || d.op == Op::Sltiu ||
                            d.op == Op::Andi || d.op == Op::Ori || d.op == Op::Xori || d.op == Op::Lui);
    const bool reads_rs = !(d.op == Op::Sll || d.op == Op::Srl || d.op == Op::Sra || d.op == Op::Lui);
    if ((reads_rs && !is_known(d.rs)) || (reads_rt && !is_known(d.rt))) return false;
    const uint32_t s = reads_rs ? value_[d.rs] : 0, t = reads_rt ? value_[d.rt] : 0;
    uint32_t v;
    switch (d.op) {
        case Op::Sll: v = t << d.sa; break;
        case Op::Srl: v = t >> d.sa; break;
        case Op::Sra: v = uint32_t(int32_t(t) >> d.sa); break;
        case Op::Sllv: v = t << (s & 31); break;
        case Op::Srlv: v = t >> (s & 31); break;
        case Op::Srav: v = uint32_t(int32_t(t) >> (s & 31)); break;
        case Op::Addu: v = s + t; break;
        case Op::Subu: v = s - t; break;
        case Op::Add:
        case Op::Sub:
        case Op::Addi: {
            const int64_t wide = d.op == Op::Sub ? int64_t(int32_t(s)) - int32_t(t)
                                                 : int64_t(int32_t(s)) + int32_t(d.op == Op::Add ? t : d.imm);
            if (wide != int64_t(int32_t(uint32_t(wide)))) return false;  // traps: left to the code below
            v = uint32_t(wide);
            break;
        }
        case Op::And: v = s & t; break;
        case Op::Or: v = s | t; break;
        case Op::Xor: v = s ^ t; break;
        case Op::Nor: v = ~(s | t); break;
        case Op::Slt: v = int32_t(s) < int32_t(t); break;
        case Op::Sltu: v = s < t; break;
        case Op::Slti: v = int32_t(s) < int32_t(d.imm); break;
        case Op::Sltiu: v = s < d.imm; break;
        case Op::Addiu: v = s + d.imm; break;
        case Op::Andi: v = s & d.imm; break;
        case Op::Ori: v = s | d.imm; break;
        case Op::Xori: v = s ^ d.imm; break;
        case Op::Lui: v = d.imm; break;
        default: return false;
    }
    mov(reg(d.dst), v);
    set_known(d.dst, v);
    return true;
}

void BlockEmitter::emit_straight(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const int held = held_;
    held_ = -1;
    if (fold(i)) {
        if (held != int(d.dst)) held_ = held;
        L(after_[i]);
        return;
    }
    forget(d.dst);  // whatever it writes below is not known here
    auto binary = [&](auto op) {
        load_eax(d.rs, held);
        if (d.rt != 0) op(eax, reg(d.rt));
        mov(reg(d.dst), eax);
        held_ = holding(d.dst);
    };
    auto with_imm = [&](auto op) {
        load_eax(d.rs, held);
        op(eax, d.imm);
        mov(reg(d.dst), eax);
        held_ = holding(d.dst);
    };
    auto shift_imm = [&](auto op) {
        load_eax(d.rt, held);
        if (d.sa) op(eax, int(d.sa));
        mov(reg(d.dst), eax);
        held_ = holding(d.dst);
    };
    auto shift_var = [&](auto op) {
        mov(ecx, reg(d.rs));
        load_eax(d.rt, held);
        op(eax, cl);
        mov(reg(d.dst), eax);
        held_ = holding(d.dst);
    };
    auto compare = [&](bool with_immediate, bool is_signed) {
        xor_(ecx, ecx);
        load_eax(d.rs, held);
        if (with_immediate)
            cmp(eax, d.imm);
        else
            cmp(eax, reg(d.rt));
        if (is_signed)
            setl(cl);
        else
            setb(cl);
        mov(reg(d.dst), ecx);
        if (d.dst != d.rs) held_ = holding(d.rs);
    };
    switch (d.op) {
        case Op::Nop: held_ = held; break;
        case Op::Sll: shift_imm([this](const Reg32& r, int n) { shl(r, n); }); break;
        case Op::Srl: shift_imm([this](const Reg32& r, int n) { shr(r, n); }); break;
        case Op::Sra: shift_imm([this](const Reg32& r, int n) { sar(r, n); }); break;
        case Op::Sllv: shift_var([this](const Reg32& r, const Reg8& c) { shl(r, c); }); break;
        case Op::Srlv: shift_var([this](const Reg32& r, const Reg8& c) { shr(r, c); }); break;
        case Op::Srav: shift_var([this](const Reg32& r, const Reg8& c) { sar(r, c); }); break;
        case Op::Mfhi:
            mov(eax, hi());
            mov(reg(d.dst), eax);
            break;
        case Op::Mflo:
            mov(eax, lo());
            mov(reg(d.dst), eax);
            break;
        case Op::Mthi:
            load_eax(d.rs, held);
            mov(hi(), eax);
            held_ = holding(d.rs);
            break;
        case Op::Mtlo:
            load_eax(d.rs, held);
            mov(lo(), eax);
            held_ = holding(d.rs);
            break;
        case Op::Mult:
        case Op::Multu:
            mov(eax, reg(d.rs));
            if (d.op == Op::Mult)
                imul(reg(d.rt));
            else
                mul(reg(d.rt));
            mov(lo(), eax);
            mov(hi(), edx);
            break;
        case Op::Div: emit_div(d, true); break;
        case Op::Divu: emit_div(d, false); break;
        case Op::Add:
        case Op::Sub:
        case Op::Addi: {
            Label& fault = fault_stub(i, kExcOv);
            load_eax(d.rs, held);
            if (d.op == Op::Add) add(eax, reg(d.rt));
            if (d.op == Op::Sub) sub(eax, reg(d.rt));
            if (d.op == Op::Addi) add(eax, d.imm);
            jo(fault, T_NEAR);
            mov(reg(d.dst), eax);
            held_ = holding(d.dst);
            break;
        }
        case Op::Addu: binary([this](const Reg32& r, const Address& m) { add(r, m); }); break;
        case Op::Subu: binary([this](const Reg32& r, const Address& m) { sub(r, m); }); break;
        case Op::And:
            if (d.rt == 0) {
                mov(reg(d.dst), 0);
                break;
            }
            binary([this](const Reg32& r, const Address& m) { and_(r, m); });
            break;
        case Op::Or: binary([this](const Reg32& r, const Address& m) { or_(r, m); }); break;
        case Op::Xor: binary([this](const Reg32& r, const Address& m) { xor_(r, m); }); break;
        case Op::Nor:
            load_eax(d.rs, held);
            or_(eax, reg(d.rt));
            not_(eax);
            mov(reg(d.dst), eax);
            held_ = holding(d.dst);
            break;
        case Op::Slt: compare(false, true); break;
        case Op::Sltu: compare(false, false); break;
        case Op::Slti: compare(true, true); break;
        case Op::Sltiu: compare(true, false); break;
        case Op::Addiu: with_imm([this](const Reg32& r, uint32_t v) { add(r, v); }); break;
        case Op::Andi: with_imm([this](const Reg32& r, uint32_t v) { and_(r, v); }); break;
        case Op::Ori: with_imm([this](const Reg32& r, uint32_t v) { or_(r, v); }); break;
        case Op::Xori: with_imm([this](const Reg32& r, uint32_t v) { xor_(r, v); }); break;
        case Op::Lui: mov(reg(d.dst), d.imm); break;
        case Op::Lb:
        case Op::Lbu:
        case Op::Lh:
        case Op::Lhu:
        case Op::Lw: emit_load(i); return;
        case Op::Sb:
        case Op::Sh:
        case Op::Sw: emit_store(i); return;
        case Op::Lwl:
        case Op::Lwr:
        case Op::Swl:
        case Op::Swr: emit_partial(i); return;
        case Op::Mfc0:
        case Op::Mtc0:
        case Op::Rfe:
        case Op::CacheOp: emit_cop0(i); return;
        default: break;  // jit_select admits nothing else
    }
    L(after_[i]);
}

// The branch's decision, taken before its delay slot runs (which may change
// the registers it reads): ctx.taken for a conditional branch, ctx.branch_pc
// = where to go after the slot for jr and jalr.
void BlockEmitter::emit_branch(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    forget(d.dst);
    forget(31);
    const int held = held_;
    held_ = -1;
    const uint32_t link = pc_of(i) + 8;
    // A conditional branch keeps only whether it is taken (the end of the
    // block knows both ways).
    auto decide = [&](auto set_if) { set_if(); };
    switch (d.op) {
        case Op::J: break;
        case Op::Jal: mov(reg(31), link); break;
        case Op::Jr:
        case Op::Jalr:
            mov(eax, reg(d.rs));
            mov(field(&JitContext::branch_pc), eax);
            if (d.op == Op::Jalr) mov(reg(d.dst), link);
            break;
        case Op::Beq:
        case Op::Bne:
            if (d.rt == 0) {
                cmp(reg(d.rs), 0);
            } else {
                load_eax(d.rs, held);
                cmp(eax, reg(d.rt));
            }
            decide([&] { d.op == Op::Beq ? sete(taken()) : setne(taken()); });
            break;
        default:  // the compares with zero, linking or not
            cmp(reg(d.rs), 0);
            switch (d.op) {
                case Op::Blez: decide([&] { setle(taken()); }); break;
                case Op::Bgtz: decide([&] { setg(taken()); }); break;
                case Op::Bltz:
                case Op::Bltzal: decide([&] { setl(taken()); }); break;
                default: decide([&] { setge(taken()); }); break;  // Bgez, Bgezal
            }
            if (d.op == Op::Bltzal || d.op == Op::Bgezal) mov(reg(31), link);
            break;
    }
    L(after_[i]);
}

void BlockEmitter::emit() {
    push(rbx);
    push(rbp);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    sub(rsp, 8);  // calls from the slow paths want rsp 16-byte aligned
    mov(r14, rdi);
    mov(rbx, field(&JitContext::regs));
    mov(r12, field(&JitContext::ram));
    mov(r15, field(&JitContext::marks));
    xor_(ebp, ebp);
    chained_ = getCurr();

    const unsigned n = count();
    const unsigned straight = run_.ends_in_branch ? n - 2 : n;
    for (unsigned i = 0; i < straight; ++i) emit_straight(i);
    if (run_.ends_in_branch) {
        emit_branch(n - 2);
        emit_straight(n - 1);
    }
    emit_end(true);
    L(end_unchained_);
    emit_end(false);

    L(done_);
    emit_return(*this);

    for (size_t k = 0; k < cold_.size(); ++k) cold_[k]();  // may add more: index, not iterate
}

// After the last instruction: edx = where to go on, and with `chain` the
// block that starts there runs next if there is one and it fits.
void BlockEmitter::emit_end(bool chain) {
    const unsigned n = count();
    auto chainable = [](uint32_t target) { return Bus::is_ram(target) && (target & 3) == 0; };
    const DecodedInsn* b = run_.ends_in_branch ? &run_.insns[n - 2].d : nullptr;
    const uint32_t fall = pc_of(n - 1) + 4;
    const bool conditional = b && b->op != Op::J && b->op != Op::Jal && b->op != Op::Jr && b->op != Op::Jalr;
    // Both ways of a conditional branch chained, each to its own target.
    const bool both_ways = chain && !run_.cut_short && conditional && chainable(b->imm) && chainable(fall);
    const bool fixed_target = !b || b->op == Op::J || b->op == Op::Jal;
    const uint32_t fixed_to = b ? b->imm : fall;
    // A chain site sets edx itself, on its ways out.
    if (fixed_target) {
        if (!chain || run_.cut_short || !chainable(fixed_to)) mov(edx, fixed_to);
    } else if (!conditional) {
        mov(edx, field(&JitContext::branch_pc));
    } else if (!both_ways) {
        mov(edx, fall);
        mov(ecx, b->imm);
        cmp(taken(), 0);
        cmovne(edx, ecx);
    }
    add(rbp, n);
    if (!chain) {
        mov(eax, ebp);
        jmp(done_, T_NEAR);
        return;
    }
    // A shorter copy ends where the call's instructions run out (or one
    // short of a branch): the CPU decides what comes next.
    if (run_.cut_short) {
        jmp(ask_, T_NEAR);
        return;
    }
    Label& no_chain = new_label();
    Label& at_stop = new_label();
    // A target known here: its entry in the heads table is found at once.
    auto chain_to = [this, nc = &no_chain, as = &at_stop](uint32_t target) {
        mov(rax, reinterpret_cast<uintptr_t>(ctx_.heads + ((target - kRamBase) >> 2)));
        mov(rax, qword[rax]);
        test(rax, rax);
        jz(*nc, T_NEAR);
        mov(ecx, dword[rax + int(offsetof(JitBlock, len))]);
        add(rcx, rbp);
        cmp(rcx, field(&JitContext::limit));
        ja(*as, T_NEAR);
        jmp(qword[rax + int(offsetof(JitBlock, chained))]);
    };
    // A chain site: the block there runs next when it fits, by a jump that
    // is patched to go straight to it once it exists (JitCodeCache::link);
    // until then the jump goes to the lookup. edx is set only on the ways
    // out, which need the pc.
    auto site_to = [this, &at_stop, chain_to](uint32_t target) {
        Label& stub = new_label();
        Label& stop = new_label();
        lea(rcx, ptr[rbp + 0x10000000]);  // a disp32, patched to the target's length
        uint8_t* length_at = const_cast<uint8_t*>(getCurr()) - 4;
        cmp(rcx, field(&JitContext::limit));
        ja(stop, T_NEAR);
        jmp(stub, T_NEAR);
        uint8_t* jump_at = const_cast<uint8_t*>(getCurr()) - 4;
        sites_.push_back(PendingSite{length_at, jump_at, &stub, (target - kRamBase) >> 2});
        cold_.push_back([this, st = &stub, sp = &stop, a = &at_stop, chain_to, target] {
            L(*st);
            mov(edx, target);
            chain_to(target);
            L(*sp);  // linked, and the block there does not fit
            mov(edx, target);
            mov(rax, reinterpret_cast<uintptr_t>(ctx_.heads + ((target - kRamBase) >> 2)));
            mov(rax, qword[rax]);
            jmp(*a, T_NEAR);
        });
    };
    bool fixed = false;
    if (fixed_target) {
        if (chainable(fixed_to)) {
            site_to(fixed_to);
            fixed = true;
        }
    } else if (both_ways) {
        Label way;
        cmp(taken(), 0);
        jne(way, T_NEAR);
        site_to(fall);
        L(way);
        site_to(b->imm);
        fixed = true;
    }
    if (!fixed) {
        mov(ecx, edx);
        sub(ecx, kRamBase);
        test(ecx, ~(kRamSpan - 4));  // out of RAM or misaligned
        jnz(no_chain, T_NEAR);
        shr(ecx, 2);
        mov(rax, field(&JitContext::heads));
        mov(rax, qword[rax + rcx * 8]);
        test(rax, rax);
        jz(no_chain, T_NEAR);
        mov(ecx, dword[rax + int(offsetof(JitBlock, len))]);
        add(rcx, rbp);
        cmp(rcx, field(&JitContext::limit));
        ja(at_stop, T_NEAR);
        jmp(qword[rax + int(offsetof(JitBlock, chained))]);
    }
    L(no_chain);
    mov(eax, ebp);
    jmp(done_, T_NEAR);
    // rax = the block that does not fit. A shorter copy of it that does,
    // compiled already, runs next; anything else is the CPU's question.
    L(at_stop);
    mov(rcx, field(&JitContext::limit));
    sub(rcx, rbp);  // instructions left in the call
    test(rcx, rcx);
    jz(ask_);
    mov(r8, qword[rax + int(offsetof(JitBlock, short_for))]);
    test(r8, r8);
    jz(ask_);
    mov(r9d, dword[rax + int(offsetof(JitBlock, len))]);
    dec(r9);
    cmp(rcx, r9);
    cmova(rcx, r9);
    mov(r8, qword[r8 + rcx * 8]);
    test(r8, r8);
    jz(ask_);
    jmp(qword[r8 + int(offsetof(JitBlock, chained))]);
}

// The code all blocks share to ask the CPU at a stop (edx the pc, rbp the
// instructions done): one place, so that the jump into the handler that
// usually follows is one the host predicts. Its way out is every block's.
class SharedEmitter : public CodeGenerator {
public:
    SharedEmitter(uint8_t* at, size_t room) : CodeGenerator(room, at) {}
    void emit() {
        Label out;
        mov(ptr[r14 + context_offset(&JitContext::done)], rbp);
        mov(rdi, r14);
        mov(esi, edx);
        call(ptr[r14 + context_offset(&JitContext::at_stop)]);
        mov(edx, dword[r14 + context_offset(&JitContext::resume_pc)]);
        test(rax, rax);
        jz(out, T_NEAR);
        jmp(qword[rax + int(offsetof(JitBlock, chained))]);
        L(out);
        mov(eax, ebp);
        emit_return(*this);
    }
};

}  // namespace

void JitCodeCache::emit_shared() {
    SharedEmitter e(base_, size_);
    e.emit();
    e.ready();
    ask_ = e.getCode();
    used_ = (e.getSize() + 15) & ~size_t(15);
}

bool JitCodeCache::host_supported() { return true; }

JitCodeCache::JitCodeCache() {
    void* p = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    size_ = capacity_ = kArenaBytes;
    emit_shared();
}

JitCodeCache::~JitCodeCache() {
    if (base_) munmap(base_, size_);
}

JitCodeCache::Result JitCodeCache::compile(const JitRun& run, const JitContext& ctx, JitBlock& block) {
    if (!base_ || run.insns.empty()) return Result::Fault;
    try {
        if (used_ >= capacity_) return Result::Full;
        BlockEmitter e(run, ctx, ask_, base_ + used_, capacity_ - used_);
        e.emit();
        e.ready();
        block.fn = reinterpret_cast<JitFn>(const_cast<uint8_t*>(e.getCode()));
        block.chained = e.chained();
        block.sites = e.sites();
        for (JitChainSite& site : block.sites) unlink(site);
        used_ += (e.getSize() + 15) & ~size_t(15);
        return Result::Compiled;
    } catch (const Xbyak::Error& err) {
        if (static_cast<int>(err) == Xbyak::ERR_CODE_IS_TOO_BIG) return Result::Full;
        // Anything else is the emitter's own fault: say so once, loudly,
        // rather than pass it off as a full arena (which would flush every
        // block and hide the fault behind the interpreter's exact results).
        if (faults_++ == 0)
            std::fprintf(stderr, "boardsim: translator fault at 0x%08x: %s (the interpreter runs that code)\n",
                         static_cast<unsigned>(run.insns.front().pc), err.what());
        return Result::Fault;
    }
}

void JitCodeCache::reset() { emit_shared(); }  // the shared code stays first

namespace {
void put32(uint8_t* at, int64_t v) {
    const int32_t w = int32_t(v);
    std::memcpy(at, &w, 4);
}
}  // namespace

void JitCodeCache::link(JitChainSite& site, JitBlock& to) {
    put32(site.length_at, to.len);
    put32(site.jump_at, static_cast<const uint8_t*>(to.chained) - (site.jump_at + 4));
    site.to = &to;
}

void JitCodeCache::unlink(JitChainSite& site) {
    put32(site.length_at, 0);
    put32(site.jump_at, site.unlinked - (site.jump_at + 4));
    site.to = nullptr;
}

#else  // no translator for this host

void JitCodeCache::emit_shared() {}
void JitCodeCache::reset() { used_ = 0; }

bool JitCodeCache::host_supported() { return false; }
JitCodeCache::JitCodeCache() {}
JitCodeCache::~JitCodeCache() {}
JitCodeCache::Result JitCodeCache::compile(const JitRun&, const JitContext&, JitBlock&) { return Result::Fault; }
void JitCodeCache::link(JitChainSite&, JitBlock&) {}
void JitCodeCache::unlink(JitChainSite&) {}

#endif

bool JitCodeCache::usable() const { return base_ != nullptr; }
void JitCodeCache::set_capacity(size_t bytes) { capacity_ = bytes < size_ ? bytes : size_; }

}  // namespace boardsim
