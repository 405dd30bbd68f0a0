// Host code for translated runs, x86-64 (System V). Emitted with Xbyak into
// one arena mapped read-write-execute.
//
// In a block: rbx the GPR file, r12 RAM (as one span), r14 the JitContext,
// r15 the block cache's marks (one byte per RAM byte: present, decoded, a
// block depends on it), rbp the instructions done by earlier blocks of
// this call; r13, r8 to r11 and rdi hold emulated registers the block uses
// most, loaded at first use and stored at every way out. Every emulated
// register lives in memory, so the state is exact at every exit.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "bus/bus.h"
#include "cpu/alu.h"
#include "cpu/cpu.h"
#include "cpu/jit/jit.h"

#if defined(__x86_64__)
#include <xbyak/xbyak.h>
#endif

namespace boardsim {

namespace {
constexpr size_t kArenaBytes = size_t(64) << 20;

// With BOARDSIM_PERF_MAP set (and not "0"), every piece of compiled code is
// named in /tmp/perf-PID.map, where perf finds the names of code it has no
// file for: a block as "mips_" and its first address, its length in
// instructions, and "_cut" for a shorter copy or "_step" for a stepping
// copy (JitRun::stepping); the shared code as
// "boardsim_shared".
std::FILE* perf_map() {
    static std::FILE* const f = [] {
        const char* v = std::getenv("BOARDSIM_PERF_MAP");
        if (!v || !*v || std::strcmp(v, "0") == 0) return static_cast<std::FILE*>(nullptr);
        char name[64];
        std::snprintf(name, sizeof name, "/tmp/perf-%ld.map", static_cast<long>(getpid()));
        return std::fopen(name, "w");
    }();
    return f;
}

void perf_map_name(const void* code, size_t size, const char* what, uint32_t pc, size_t len, const char* kind) {
    std::FILE* f = perf_map();
    if (!f) return;
    if (what)
        std::fprintf(f, "%lx %zx %s\n", reinterpret_cast<unsigned long>(code), size, what);
    else
        std::fprintf(f, "%lx %zx mips_%08x_%zu%s\n", reinterpret_cast<unsigned long>(code), size,
                     static_cast<unsigned>(pc), len, kind);
    std::fflush(f);
}
}  // namespace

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

// A JitBlock member's offset (the block is not standard layout, so no
// offsetof), measured on one block.
template <typename T>
int block_offset(T JitBlock::*member) {
    static const JitBlock probe{};
    return int(reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe));
}

// The host registers that hold emulated ones within a block: r13 survives
// calls, the others are reloaded after a call out.
const Reg32 kPool[] = {r13d, r8d, r9d, r10d, r11d, edi};
constexpr unsigned kPoolSize = sizeof(kPool) / sizeof(kPool[0]);
constexpr unsigned kCalleeSaved = 1;  // kPool[0]

class BlockEmitter : public CodeGenerator {
public:
    // A place in the block's code that jumps go to, bound once by L(). A
    // jump emitted before its place is bound leaves its rel32 to be patched
    // then: the jumps that wait for one label are chained through their
    // rel32 fields, each holding the offset (plus one) of the one before,
    // so a label costs no allocation and no lookup. Every jump to one is
    // near.
    class Label {
    public:
        const uint8_t* getAddress() const { return at_; }

    private:
        friend class BlockEmitter;
        const uint8_t* at_ = nullptr;
        uint32_t waiting_ = 0;  // the last waiting rel32's offset plus one, or 0
    };

    BlockEmitter(const JitRun& run, const JitContext& ctx, JitBlock& block, const uint8_t* ask,
                 const uint8_t* ask_at_end, uint8_t* at, size_t room)
        : CodeGenerator(room, at), run_(run), ctx_(ctx), block_(block), ask_(ask), ask_at_end_(ask_at_end),
          after_(run.insns.size()) {}

    void emit();
    // Every label a jump went to has been bound.
    bool all_bound() const { return waiting_jumps_ == 0; }
    const uint8_t* chained() const { return chained_; }
    // The block's jumps to fixed targets, unlinked, once it is ready.
    std::vector<JitChainSite> sites() const {
        std::vector<JitChainSite> out;
        for (const PendingSite& p : sites_)
            out.push_back(JitChainSite{p.length_at, p.jump_at, p.stub->getAddress(), p.target});
        return out;
    }

    // The block's jump-through-register site, unlinked, once it is ready
    // (compare_at nullptr: it has none).
    JitChainSite jump_site() const {
        if (!jump_.compare_at) return JitChainSite{};
        JitChainSite site{jump_.length_at, jump_.jump_at, jump_.stub->getAddress(), 0};
        site.compare_at = jump_.compare_at;
        site.link_at = jump_.link_at;
        site.link_stub = jump_.link_stub->getAddress();
        return site;
    }

private:
    // Jumps to a Label (and, through the base class, to anything else).
    using CodeGenerator::ja;
    using CodeGenerator::jae;
    using CodeGenerator::jbe;
    using CodeGenerator::je;
    using CodeGenerator::jg;
    using CodeGenerator::jge;
    using CodeGenerator::jl;
    using CodeGenerator::jle;
    using CodeGenerator::jmp;
    using CodeGenerator::jne;
    using CodeGenerator::jnz;
    using CodeGenerator::jo;
    using CodeGenerator::jz;
    using CodeGenerator::L;
    void L(Label& l) {
        l.at_ = getCurr();
        bound_at_ = l.at_;
        uint8_t* const code = const_cast<uint8_t*>(getCode());
        for (uint32_t w = l.waiting_; w != 0;) {
            uint8_t* const field = code + (w - 1);
            std::memcpy(&w, field, 4);
            const int32_t rel = int32_t(l.at_ - (field + 4));
            std::memcpy(field, &rel, 4);
            --waiting_jumps_;
        }
        l.waiting_ = 0;
    }
    void rel32_to(Label& l) {
        if (l.at_) {
            dd(uint32_t(int32_t(l.at_ - (getCurr() + 4))));
            return;
        }
        const uint32_t here = uint32_t(getSize());
        dd(l.waiting_);
        l.waiting_ = here + 1;
        ++waiting_jumps_;
    }
    unsigned waiting_jumps_ = 0;  // to labels not bound yet
    void jcc_to(Label& l, uint8_t cc) {
        db(0x0F);
        db(0x80 | cc);
        rel32_to(l);
    }
    void jmp(Label& l, LabelType = T_NEAR) {
        db(0xE9);
        rel32_to(l);
    }
    void jo(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x0); }
    void jae(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x3); }
    void je(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x4); }
    void jz(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x4); }
    void jne(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x5); }
    void jnz(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x5); }
    void jbe(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x6); }
    void ja(Label& l, LabelType = T_NEAR) { jcc_to(l, 0x7); }
    void jl(Label& l, LabelType = T_NEAR) { jcc_to(l, 0xC); }
    void jge(Label& l, LabelType = T_NEAR) { jcc_to(l, 0xD); }
    void jle(Label& l, LabelType = T_NEAR) { jcc_to(l, 0xE); }
    void jg(Label& l, LabelType = T_NEAR) { jcc_to(l, 0xF); }

    const JitRun& run_;
    const JitContext& ctx_;
    JitBlock& block_;
    const uint8_t* ask_;  // the shared code that asks the CPU at a stop
    const uint8_t* ask_at_end_;  // and where a shorter copy ends (nothing left of the call)
    std::vector<Label> after_;  // bound after the inline code of each instruction with a slow path
    // The flags as the last ALU instruction left them: of its result, the
    // register flags_reg_, where the code is at flags_at_ (nothing emitted
    // since). flags_signed_: and, or or xor, whose flags compare the result
    // with zero for every condition; else (an add or sub) for == and !=.
    const uint8_t* flags_at_ = nullptr;
    unsigned flags_reg_ = 0;
    bool flags_signed_ = false;
    const uint8_t* bound_at_ = nullptr;  // where a label was bound last
    int flags_op_ = 0;  // set by the instruction's x86 op: 1 add or sub, 2 logic
    // Whether the flags compare r with zero as a cmp would leave them, for
    // every condition or (only_equality) for == and !=: r is what the last
    // instruction emitted left, and no jump comes in after it.
    bool flags_hold(unsigned r, bool only_equality) const {
        return r != 0 && flags_at_ == getCurr() && bound_at_ != getCurr() && flags_reg_ == r &&
               (flags_signed_ || only_equality);
    }
    std::vector<std::function<void()>> cold_;  // out-of-line paths, emitted after the block
    std::deque<Label> labels_;  // stable addresses: the cold paths keep pointers to them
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
    struct PendingJump {
        uint8_t* compare_at = nullptr;
        uint8_t* length_at = nullptr;
        uint8_t* jump_at = nullptr;
        const Label* stub = nullptr;
        uint8_t* link_at = nullptr;
        const Label* link_stub = nullptr;
    } jump_;
    // Registers whose value is known here, as the block is emitted in order:
    // $zero always, and what lui, ori, addiu and the like made of known
    // values. The register still gets every write; only reads are folded.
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
    static int holding(unsigned r) { return r < 32 ? int(r) : -1; }

    // Emulated registers held in host registers. A held register is loaded
    // at its first read in the block (the code is straight, so that load
    // comes before every later use on every path: an instruction loads what
    // it reads before its first jump to a cold path that comes back) and
    // stored at every way out: the block's end, a fault, a slow path that says leave. Every call
    // out stores the changed ones first and reloads the held ones it may
    // clobber after, so a slow path sees the registers as the interpreter
    // would and compiled code goes on with them in place. Cold paths work
    // from a copy of this state taken where they leave the inline code.
    int host_[kRegFileSize];
    struct Held {
        uint64_t loaded = 0;  // the host register has the value
        uint64_t dirty = 0;  // and the file does not
    };
    Held held_regs_;
    static uint64_t bit(unsigned r) { return uint64_t(1) << r; }
    bool in_host(unsigned r) const { return r < kRegFileSize && host_[r] >= 0; }
    const Reg32& host(unsigned r) const { return kPool[host_[r]]; }
    void choose_held();
    // The host register for r with its value, loading it at first use.
    const Reg32& use(unsigned r) {
        if (!(held_regs_.loaded & bit(r))) {
            mov(host(r), reg(r));
            held_regs_.loaded |= bit(r);
        }
        return host(r);
    }
    // The host register r is about to be written in whole.
    const Reg32& def(unsigned r) {
        held_regs_.loaded |= bit(r);
        held_regs_.dirty |= bit(r);
        return host(r);
    }
    // f(operand) with r's value as a register or the file's word.
    template <typename F>
    void with(unsigned r, F f) {
        if (in_host(r))
            f(use(r));
        else
            f(reg(r));
    }
    void load_eax(unsigned r, int held) {
        if (held == int(r)) return;
        with(r, [&](const Operand& o) { mov(eax, o); });
    }
    // r = from (a 32-bit host register), or the immediate.
    void set_from(unsigned r, const Reg32& from) {
        if (in_host(r))
            mov(def(r), from);
        else
            mov(reg(r), from);
    }
    void set_imm(unsigned r, uint32_t v) {
        if (in_host(r))
            mov(def(r), v);
        else
            mov(reg(r), v);
    }
    // The registers of `set` in order, each once.
    template <typename F>
    static void each(uint64_t set, F f) {
        for (; set; set &= set - 1) f(unsigned(__builtin_ctzll(set)));
    }
    // Stores the changed held registers of `state` into the file.
    void spill(const Held& state) {
        each(state.dirty, [&](unsigned r) { mov(reg(r), host(r)); });
    }
    // The same for those a call may clobber: around a call that reads no
    // register and leaves the block in none of its ways out.
    void spill_clobbered(const Held& state) {
        each(state.dirty & clobbered_, [&](unsigned r) { mov(reg(r), host(r)); });
    }
    // Reloads the held registers of `state` that a call may have clobbered.
    void reload(const Held& state) {
        each(state.loaded & clobbered_, [&](unsigned r) { mov(host(r), reg(r)); });
    }
    uint64_t clobbered_ = 0;  // the held registers a call may clobber

    Label& new_label() { return labels_.emplace_back(); }
    // rax = the live block that starts at `pc` (a fixed RAM address), or 0.
    void load_head(uint32_t pc) {
        mov(rax, reinterpret_cast<uintptr_t>(ctx_.heads + ((pc - kRamBase) >> 2)));
        mov(rax, qword[rax]);
    }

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
    // Where something the CPU keeps outside the context lies: from the
    // context's register where it is within a displacement's reach of the
    // context (as the CPU's own fields are), else in `scratch`, loaded with
    // its address. Small offsets may be added to what this gives.
    RegExp near(const void* p, const Reg64& scratch) {
        const int64_t d = reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(&ctx_);
        if (d > -(int64_t(1) << 30) && d < (int64_t(1) << 30)) return r14 + int(d);
        mov(scratch, reinterpret_cast<uintptr_t>(p));
        return RegExp(scratch);
    }

    unsigned count() const { return unsigned(run_.insns.size()); }
    bool is_last(unsigned i) const { return i + 1 == count(); }
    bool is_slot(unsigned i) const { return i > 0 && jit_is_branch(run_.insns[i - 1].d.op); }
    uint32_t pc_of(unsigned i) const { return run_.insns[i].pc; }

    // Leave with `retired` instructions of this block done, going on at
    // `pc`, the held registers of `state` stored first.
    void leave(uint32_t retired, uint32_t pc, const Held& state) {
        spill(state);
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
    // address error). Its state is the one before the instruction; a slow
    // path that jumps there has reloaded what its call clobbered.
    Label& fault_stub(unsigned i, uint32_t code, bool address_error = false) {
        Label* l = &new_label();
        cold_.push_back([this, l, i, code, address_error, state = held_regs_] {
            L(*l);
            mov(dword[r14 + context_offset(&JitContext::fault_code)], code);
            if (address_error) mov(dword[r14 + context_offset(&JitContext::fault_address)], esi);
            note_hilo_read_before(i);
            leave(i | kJitFaulted | (is_slot(i) ? kJitInSlot : 0u), pc_of(i), state);
        });
        return *l;
    }
    // A checked block's way out at instruction i (its fault, or its leaving
    // after it) right after an mfhi/mflo: the CPU is told that one
    // instruction has passed since it (see keep_hilo_reads_checkable).
    void note_hilo_read_before(unsigned i) {
        if (!run_.checked || i == 0 || !(run_.insns[i - 1].d.flags & kReadsHiLo)) return;
        mov(dword[r14 + context_offset(&JitContext::hilo_read_pc)], pc_of(i - 1));
        mov(byte[r14 + context_offset(&JitContext::hilo_read_near)], 1);
    }
    // After a slow path returned status ecx (not a fault) for instruction
    // i, with the state after it.
    void go_on_after_slow_path(unsigned i, const Held& after) {
        test(ecx, ecx);
        jz(after_[i], T_NEAR);
        if (is_last(i)) {
            spill(after);
            jmp(end_unchained_, T_NEAR);  // the block's own end, but no further
        } else {
            note_hilo_read_before(i);
            leave(i + 1, pc_of(i) + 4, after);
        }
    }
    // As above, with the status in eax.
    void go_on_after_store(unsigned i, Label& fault, const Held& after) {
        cmp(eax, kJitFault);
        je(fault, T_NEAR);
        mov(ecx, eax);
        go_on_after_slow_path(i, after);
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
        const int32_t off = int32_t(d.imm) - int32_t(kRamBase);
        if (in_host(d.rs)) {
            lea(eax, ptr[use(d.rs).cvt64() + off]);
        } else {
            mov(esi, reg(d.rs));
            lea(eax, ptr[rsi + off]);
        }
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
    // The start of a memory access's slow path: the held registers stored,
    // the address in esi (known, or rebuilt from the RAM offset), the count
    // published, the context first argument; the caller adds the rest and
    // the call, and then reloads.
    void slow_access_prologue(bool fixed, uint32_t addr, const Held& state) {
        spill(state);
        if (fixed)
            mov(esi, addr);
        else
            address_from_offset();
        publish_done();
        mov(rdi, r14);
    }
    // The store port at a fixed address, if there is one and ports are live.
    const JitStorePort* store_port(uint32_t addr) const {
        if (!ctx_.ports_live) return nullptr;
        for (uint32_t k = 0; k < ctx_.port_count; ++k)
            if (ctx_.ports[k].addr == addr) return &ctx_.ports[k];
        return nullptr;
    }
    void port_store(unsigned i, const JitStorePort& port, const Reg32& v);
    void interrupt_at_jump(unsigned i);
    void stop_if_reached(unsigned i);
    // The address of a memory instruction when its base is known here.
    bool known_address(const DecodedInsn& d, uint32_t& addr) const {
        if (!is_known(d.rs)) return false;
        addr = value_[d.rs] + d.imm;
        return true;
    }

    // A conditional branch whose delay slot leaves its registers alone is
    // decided at the block's end, by a compare and a jump there; `taken`
    // is the condition for the branch being taken.
    bool deferred_ = false;
    // A block that branches back to its own head keeps its held registers
    // in place round the loop: they are all loaded on entry, loop_ follows,
    // and the way back stores none of `kept_` (those the block writes),
    // which every way out stores.
    bool self_loop_ = false;
    uint64_t kept_ = 0;
    Label loop_;
    enum class Cond { E, NE, LE, G, L, GE };
    Cond branch_test(const DecodedInsn& b, bool from_file);
    void jump_if(Cond c, Label& to);
    void jump_if_taken(const DecodedInsn& b, Label& to);
    void jump_if_not_taken(const DecodedInsn& b, Label& to);
    void move_if(Cond c, const Reg32& to, const Reg32& from);

    void emit_load(unsigned i);
    void emit_store(unsigned i);
    void emit_partial(unsigned i);
    void emit_cop0(unsigned i);
    void emit_end(bool chain);
    void end_before_slot(bool chain);
    void emit_div(const DecodedInsn& d, bool is_signed);
    void emit_straight(unsigned i);
    void emit_alu(unsigned i);
    bool folded_value(unsigned i, uint32_t& v) const;
    void emit_branch(unsigned i);
    void emit_side_exit(unsigned i);
    // Access groups (JitRun::group_loads): group_last_[i] is the last access
    // of the group that starts at i, or -1; while one runs, group_until_ is
    // its last.
    std::vector<int> group_last_;
    int group_until_ = -1;
    void find_groups(unsigned straight);
    void check_group(unsigned i);
    RegExp grouped_address(const DecodedInsn& d, unsigned size);
    void load_into(const DecodedInsn& d, const RegExp& at4, const RegExp& at2, const RegExp& at1);
    void emit_grouped_load(unsigned i, unsigned size);
    void emit_grouped_store(unsigned i, unsigned size);
    // The ways on from the block's end and its side exits (see emit_end).
    Label no_chain_;
    Label at_stop_;
    void fits_or_stop();
    void chain_to(uint32_t target);
    void site_to(uint32_t target);
};

// Which registers the block keeps in host registers: those it uses at least
// twice (in a loop, once a round), the most used first.
void BlockEmitter::choose_held() {
    const unsigned least = self_loop_ ? 1 : 2;
    for (int& h : host_) h = -1;
    unsigned uses[kRegFileSize] = {};
    for (const JitRun::Insn& in : run_.insns) {
        const DecodedInsn& d = in.d;
        if (d.rs < kRegFileSize) ++uses[d.rs];
        if (d.rt < kRegFileSize && d.rt != d.rs) ++uses[d.rt];
        if (d.dst < kRegFileSize) ++uses[d.dst];
    }
    for (unsigned k = 0; k < kPoolSize; ++k) {
        unsigned best = 0;
        for (unsigned r = 1; r < 32; ++r)
            if (host_[r] < 0 && uses[r] >= least && (best == 0 || uses[r] > uses[best])) best = r;
        if (best == 0) break;
        host_[best] = int(k);
        if (k >= kCalleeSaved) clobbered_ |= bit(best);
    }
}

namespace {
bool is_load_op(Op op) { return op == Op::Lw || op == Op::Lh || op == Op::Lhu || op == Op::Lb || op == Op::Lbu; }
bool is_store_op(Op op) { return op == Op::Sw || op == Op::Sh || op == Op::Sb; }
int access_size(Op op) {
    return (op == Op::Lw || op == Op::Sw) ? 4 : (op == Op::Lh || op == Op::Lhu || op == Op::Sh) ? 2 : 1;
}
}  // namespace

// Loads and stores in a row from one held base register that none of them
// but the last writes (a load), and that reach less than a page between
// them: one check before the first covers them all (see check_group). With
// the base word-aligned, an offset aligned to its size makes the address so.
void BlockEmitter::find_groups(unsigned straight) {
    group_last_.assign(count(), -1);
    if (!run_.group_loads) return;
    auto groupable = [](const DecodedInsn& e) {
        return (is_load_op(e.op) || is_store_op(e.op)) && (e.imm & uint32_t(access_size(e.op) - 1)) == 0;
    };
    for (unsigned i = 0; i < straight; ++i) {
        const DecodedInsn& d = run_.insns[i].d;
        if (!groupable(d) || d.rs == 0 || !in_host(d.rs)) continue;
        int64_t low = int32_t(d.imm), high = int64_t(int32_t(d.imm)) + access_size(d.op) - 1;
        unsigned j = i;
        while (j + 1 < straight && !(is_load_op(run_.insns[j].d.op) && run_.insns[j].d.dst == d.rs)) {
            const DecodedInsn& e = run_.insns[j + 1].d;
            if (!groupable(e) || e.rs != d.rs) break;
            low = std::min<int64_t>(low, int32_t(e.imm));
            high = std::max<int64_t>(high, int64_t(int32_t(e.imm)) + access_size(e.op) - 1);
            if (high - low >= int64_t(Bus::kPageSize)) break;
            ++j;
        }
        if (j == i) continue;
        group_last_[i] = int(j);
        i = j;
    }
}

// Before the first access of a group: the base is word-aligned, the lowest
// and the highest byte the group reaches are in RAM and present, so every
// access of it is (the span being under a page, it meets at most two); for
// a group that stores, neither page has a byte a block depends on or that
// was decoded, so every store takes the fast path. Where that fails, the
// block leaves before the group and the interpreter runs it.
void BlockEmitter::check_group(unsigned i) {
    const unsigned last = unsigned(group_last_[i]);
    const unsigned base = run_.insns[i].d.rs;
    int64_t low = INT64_MAX, high = INT64_MIN;
    bool stores = false;
    for (unsigned j = i; j <= last; ++j) {
        const DecodedInsn& e = run_.insns[j].d;
        low = std::min<int64_t>(low, int32_t(e.imm));
        high = std::max<int64_t>(high, int64_t(int32_t(e.imm)) + access_size(e.op) - 1);
        stores = stores || is_store_op(e.op);
    }
    const Reg32& b = use(base);
    Label& miss = new_label();
    test(b, 3);
    jnz(miss, T_NEAR);
    lea(eax, ptr[b.cvt64() + int32_t(low - int64_t(kRamBase))]);
    test(eax, ~(kRamSpan - 1));
    jnz(miss, T_NEAR);
    lea(ecx, ptr[b.cvt64() + int32_t(high - int64_t(kRamBase))]);
    test(ecx, ~(kRamSpan - 1));
    jnz(miss, T_NEAR);
    test(byte[r15 + rax], kMarkPresent);
    jz(miss, T_NEAR);
    test(byte[r15 + rcx], kMarkPresent);
    jz(miss, T_NEAR);
    if (stores) {
        mov(rdx, field(&JitContext::page_marked));
        shr(eax, Bus::kPageBits);
        shr(ecx, Bus::kPageBits);
        cmp(byte[rdx + rax], 0);
        jne(miss, T_NEAR);
        cmp(byte[rdx + rcx], 0);
        jne(miss, T_NEAR);
    }
    group_until_ = int(last);
    cold_.push_back([this, m = &miss, i, state = held_regs_] {
        L(*m);
        spill(state);
        mov(rdi, r14);
        mov(esi, (pc_of(0) - kRamBase) >> 2);
        call(field(&JitContext::group_miss));
        note_hilo_read_before(i);
        leave(i, pc_of(i), Held{});
    });
}

// The address of an access of a group whose check passed, from its base's
// host register: the base is word-aligned, so the byte or halfword lane is
// the offset's own.
RegExp BlockEmitter::grouped_address(const DecodedInsn& d, unsigned size) {
    const int32_t lane = size == 1 ? 3 : size == 2 ? 2 : 0;
    return r12 + host(d.rs).cvt64() + ((int32_t(d.imm) ^ lane) - int32_t(kRamBase));
}

// The load d into its destination, from at4 for a word, at2 for a
// halfword, at1 for a byte.
void BlockEmitter::load_into(const DecodedInsn& d, const RegExp& at4, const RegExp& at2, const RegExp& at1) {
    const Reg32& to = in_host(d.dst) ? def(d.dst) : eax;
    switch (d.op) {
        case Op::Lw: mov(to, dword[at4]); break;
        case Op::Lb: movsx(to, byte[at1]); break;
        case Op::Lbu: movzx(to, byte[at1]); break;
        case Op::Lh: movsx(to, word[at2]); break;
        default: movzx(to, word[at2]); break;  // Lhu
    }
    if (!in_host(d.dst)) mov(reg(d.dst), eax);
}

void BlockEmitter::emit_grouped_load(unsigned i, unsigned size) {
    const DecodedInsn& d = run_.insns[i].d;
    const RegExp at = grouped_address(d, size);
    load_into(d, at, at, at);
}

void BlockEmitter::emit_grouped_store(unsigned i, unsigned size) {
    const DecodedInsn& d = run_.insns[i].d;
    const RegExp at = grouped_address(d, size);
    Reg32 v = ecx;
    if (in_host(d.rt))
        v = use(d.rt);
    else
        mov(ecx, reg(d.rt));
    switch (size) {
        case 4: mov(dword[at], v); break;
        case 2: mov(word[at], v.cvt16()); break;
        default: mov(byte[at], v.cvt8()); break;
    }
}

void BlockEmitter::emit_load(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const unsigned size = (d.op == Op::Lw) ? 4 : (d.op == Op::Lh || d.op == Op::Lhu) ? 2 : 1;
    if (group_last_[i] >= 0 && !is_known(d.rs)) check_group(i);
    if (int(i) <= group_until_) return emit_grouped_load(i, size);
    Label& slow = new_label();
    Label& fault = fault_stub(i, kExcDBE);
    uint32_t addr = 0;
    const bool fixed = known_address(d, addr) && (addr & (size - 1)) == 0;
    // RAM words are kept in host order: the big-endian byte at offset k is
    // host byte k ^ 3, the halfword at k host halfword k ^ 2.
    // The slow path's state is the one where the inline code leaves for it.
    Held at_slow;
    if (fixed && Bus::is_ram(addr)) {
        // A known aligned RAM address: only the page's presence is left,
        // and a page once present stays so.
        const int off = int(addr - kRamBase);
        if (!(ctx_.marks[off] & kMarkPresent)) {
            test(byte[r15 + off], kMarkPresent);
            jz(slow, T_NEAR);
        }
        at_slow = held_regs_;
        load_into(d, r12 + off, r12 + (off ^ 2), r12 + (off ^ 3));
    } else if (fixed) {
        jmp(slow, T_NEAR);  // a device register: the bus's
        at_slow = held_regs_;
        if (in_host(d.dst)) def(d.dst);  // by the slow path, the only way on
    } else {
        Label* misaligned = aligned_address(i, size, kExcAdEL);
        ram_offset(d, slow, size, misaligned);
        test(byte[r15 + rax], kMarkPresent);
        jz(slow, T_NEAR);
        at_slow = held_regs_;
        if (size == 2) xor_(eax, 2);
        if (size == 1) xor_(eax, 3);
        load_into(d, r12 + rax, r12 + rax, r12 + rax);
    }
    L(after_[i]);
    cold_.push_back([this, i, size, fixed, addr, s = &slow, f = &fault, at_slow, after = held_regs_] {
        const DecodedInsn& dd = run_.insns[i].d;
        L(*s);
        slow_access_prologue(fixed, addr, at_slow);
        mov(edx, size | (i << 8));
        call(field(&JitContext::load));
        reload(at_slow);
        mov(rcx, rax);
        shr(rcx, 32);
        cmp(ecx, kJitFault);
        je(*f, T_NEAR);
        switch (dd.op) {
            case Op::Lb: movsx(eax, al); break;
            case Op::Lbu: movzx(eax, al); break;
            case Op::Lh: movsx(eax, ax); break;
            case Op::Lhu: movzx(eax, ax); break;
            default: break;
        }
        if (in_host(dd.dst))
            mov(host(dd.dst), eax);
        else
            mov(reg(dd.dst), eax);
        go_on_after_slow_path(i, after);
    });
}

void BlockEmitter::emit_store(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const unsigned size = d.op == Op::Sw ? 4 : d.op == Op::Sh ? 2 : 1;
    if (group_last_[i] >= 0 && !is_known(d.rs)) check_group(i);
    if (int(i) <= group_until_) return emit_grouped_store(i, size);
    Label& slow = new_label();
    Label& marked = new_label();
    Label& back = new_label();
    Label& fault = fault_stub(i, kExcDBE);
    uint32_t addr = 0;
    const bool fixed = known_address(d, addr) && (addr & (size - 1)) == 0;
    const bool device = fixed && !Bus::is_ram(addr);
    // The value's host register is loaded before any way out to the slow
    // path, which comes back after the store: both ways have it then.
    const Reg32 v = in_host(d.rt) ? use(d.rt) : ecx;
    // A store writes no register: the slow path's state is the one after
    // it, or for a port's, the one before its call.
    std::optional<Held> before_port;
    auto store_at = [&](const RegExp& at4, const RegExp& at2, const RegExp& at1) {
        if (!in_host(d.rt)) mov(ecx, reg(d.rt));
        switch (size) {
            case 4: mov(dword[at4], v); break;
            case 2: mov(word[at2], v.cvt16()); break;
            default: mov(byte[at1], v.cvt8()); break;
        }
    };
    if (fixed && !device) {
        // A known aligned RAM address: only the word's marks are left.
        const int off = int(addr - kRamBase);
        cmp(byte[r15 + off], kMarkPresent);
        jne(marked, T_NEAR);
        L(back);
        store_at(r12 + off, r12 + (off ^ 2), r12 + (off ^ 3));
    } else if (const JitStorePort* port = size == 4 && device ? store_port(addr) : nullptr) {
        before_port = held_regs_;
        port_store(i, *port, v);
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
    const Held state = before_port ? *before_port : held_regs_;
    cold_.push_back([this, i, size, fixed, device, addr, s = &slow, m = &marked, b = &back, f = &fault, state] {
        Label& slow = *s;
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
            mov(rdx, field(&JitContext::stale_marks));
            // The word's mark lies at (offset / 4) << stale_shift: a scaled
            // index of the word-aligned offset itself.
            if (ctx_.stale_shift >= 2 && ctx_.stale_shift <= 5) {
                mov(byte[rdx + rcx * (1 << (ctx_.stale_shift - 2))], ctx_.stale_op);
            } else {
                shr(ecx, 2);
                shl(rcx, ctx_.stale_shift);
                mov(byte[rdx + rcx], ctx_.stale_op);
            }
            jmp(*b, T_NEAR);
        }

        L(slow);
        slow_access_prologue(fixed, addr, state);
        mov(edx, reg(dd.rt));
        if (size == 1) movzx(edx, dl);
        if (size == 2) movzx(edx, dx);
        mov(ecx, size | (i << 8));
        call(field(&JitContext::store));
        reload(state);
        go_on_after_store(i, *f, state);
    });
}

// A word store to a store port: the device's own call, with the clock set
// to the store's cycle for a port that reads it; the CPU looks afterwards
// only when a port that may ask says so. While the bus logs accesses (the
// code is compiled again when that changes) there are no ports here: the
// store takes the slow path, as any device store does.
void BlockEmitter::port_store(unsigned i, const JitStorePort& port, const Reg32& v) {
    const DecodedInsn& d = run_.insns[i].d;
    const Held state = held_regs_;
    spill_clobbered(state);
    if (port.reads_time) {
        mov(rax, field(&JitContext::cycle0));
        lea(rax, ptr[rax + rbp + int(i)]);
        mov(qword[near(ctx_.now, rcx)], rax);
    }
    if (in_host(d.rt))
        mov(esi, v);
    else
        mov(esi, reg(d.rt));
    mov(rdi, reinterpret_cast<uintptr_t>(port.device));
    // A direct call where the function is within reach of one (past the
    // call's 5 bytes), else through a register.
    const uint8_t* fn = reinterpret_cast<const uint8_t*>(port.store);
    const int64_t reach = fn - (getCurr() + 5);
    if (reach == int64_t(int32_t(reach))) {
        call(fn);
    } else {
        mov(rax, reinterpret_cast<uintptr_t>(fn));
        call(rax);
    }
    // The registers the call may clobber are in the file now: the code
    // after it loads again those it reads (a loop's way back wants them
    // all in place, so a loop reloads them here).
    if (self_loop_) {
        reload(state);
    } else {
        held_regs_.loaded &= ~clobbered_;
        held_regs_.dirty &= ~clobbered_;
    }
    if (!port.may_look) return;
    Label& look = new_label();
    test(al, al);
    jnz(look, T_NEAR);
    // after_port reads no register either; a way out stores them all.
    cold_.push_back([this, i, l = &look, state] {
        L(*l);
        mov(rdi, r14);
        call(field(&JitContext::after_port));
        reload(state);
        mov(ecx, eax);
        go_on_after_slow_path(i, state);
    });
}

// lwl/lwr/swl/swr: rare (unaligned copies), so always out of line.
void BlockEmitter::emit_partial(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const bool right = d.op == Op::Lwr || d.op == Op::Swr;
    const bool is_load = d.op == Op::Lwl || d.op == Op::Lwr;
    Label& fault = fault_stub(i, kExcDBE);
    const Held before = held_regs_;
    spill(before);
    mov(esi, reg(d.rs));
    if (d.imm) add(esi, d.imm);
    publish_done();
    mov(rdi, r14);
    mov(edx, reg(d.rt));
    mov(ecx, (i << 8) | (right ? 0x80000000u : 0u));
    if (is_load) {
        call(field(&JitContext::load_partial));
        reload(before);
        mov(rcx, rax);
        shr(rcx, 32);
        cmp(ecx, kJitFault);
        je(fault, T_NEAR);
        set_from(d.dst, eax);
    } else {
        call(field(&JitContext::store_partial));
        reload(before);
        cmp(eax, kJitFault);
        je(fault, T_NEAR);
        mov(ecx, eax);
    }
    go_on_after_slow_path(i, held_regs_);
    L(after_[i]);
}

// mfc0 (which lands at once, as a load does in a block) and rfe in place,
// mtc0 and the cache functions out of line, by the CPU's own code.
void BlockEmitter::emit_cop0(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    RegExp cp0 = r14;
    auto cp0_field = [&](uint32_t Cop0::*member) {
        static const Cop0 probe{};
        int off = int(reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe));
        return dword[cp0 + off];
    };
    if (d.op == Op::Mfc0) {
        cp0 = near(ctx_.cp0, rax);
        switch (d.imm) {
            case Cop0::kBadVAddr: mov(eax, cp0_field(&Cop0::badvaddr)); break;
            case Cop0::kStatus: mov(eax, cp0_field(&Cop0::status)); break;
            case Cop0::kEpc: mov(eax, cp0_field(&Cop0::epc)); break;
            case Cop0::kTr: mov(eax, cp0_field(&Cop0::tr)); break;
            case Cop0::kPrid: mov(eax, Cpu::kPrid); break;
            case Cop0::kCause:  // Cop0::cause holds no IP2..IP7 bits, the lines no others
                mov(eax, cp0_field(&Cop0::cause));
                or_(eax, dword[near(ctx_.line_bits, rcx)]);
                break;
            default: xor_(eax, eax); break;
        }
        set_from(d.dst, eax);
        held_ = holding(d.dst);
        L(after_[i]);
        return;
    }
    // rfe: whether the block's jr or jalr jumps after it.
    const bool rfe = d.op == Op::Rfe;
    const Op closing = run_.ends_in_branch ? run_.insns[count() - 2].d.op : Op::Nop;
    const bool after_jump = is_slot(i) && (closing == Op::Jr || closing == Op::Jalr);
    if (rfe) {
        // Pop the KU/IE stack; then, if an interrupt is pending, the loop
        // must take it before the next instruction. Before a jump, esi
        // keeps Status as it was (see interrupt_at_jump).
        cp0 = near(ctx_.cp0, rax);
        mov(ecx, cp0_field(&Cop0::status));
        if (after_jump) mov(esi, ecx);
        mov(edx, ecx);
        shr(edx, 2);
        and_(edx, 0xF);
        and_(ecx, ~0xFu);
        or_(ecx, edx);
        mov(cp0_field(&Cop0::status), ecx);
        test(ecx, Cop0::kStatusIEc);
        jz(after_[i], T_NEAR);
        mov(edx, cp0_field(&Cop0::cause));  // as mfc0 reads it
        or_(edx, dword[near(ctx_.line_bits, rax)]);
        and_(edx, ecx);
        test(edx, Cop0::kStatusIM);
        jz(after_[i], T_NEAR);
    }
    if (rfe && after_jump) interrupt_at_jump(i);
    if (rfe) publish_done();
    const Held state = held_regs_;
    spill(state);
    mov(rdi, r14);
    mov(esi, uint32_t(d.op));
    mov(edx, rfe ? i | (after_jump ? kJitRfeBeforeJump : 0u) : d.imm);
    mov(ecx, reg(d.rt));
    call(field(&JitContext::cop0));
    reload(state);
    shr(rax, 32);
    mov(ecx, eax);
    go_on_after_slow_path(i, state);
    L(after_[i]);
}

// An rfe in the slot of the block's closing jr or jalr has left an
// interrupt pending: the loop would take it at the jump's target, in the
// cycle after the rfe. Unless the run's limit comes first (the events due
// there go first) or the loop has an exit to make, it is taken here, as
// the CPU's exception entry does (Cop0::enter with ExcCode Int, outside a
// delay slot, EPC the target), and the jump goes to the exception vector.
// Otherwise the CPU's slow path decides. esi holds Status as the rfe found it.
void BlockEmitter::interrupt_at_jump(unsigned i) {
    static const Cop0 probe{};
    RegExp cp0 = r14;
    auto cp0_at = [&](const uint32_t& member) {
        return dword[cp0 + int(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&probe))];
    };
    Label& slow = new_label();
    cmp(dword[near(ctx_.exit, rax)], 0);
    jne(slow, T_NEAR);
    mov(rax, field(&JitContext::cycle0));
    lea(rax, ptr[rax + rbp + int(i + 1)]);
    cmp(rax, qword[near(ctx_.run_limit, rcx)]);
    jae(slow, T_NEAR);
    // The entry pushes the stack that the rfe popped: bits 2 to 5 come back
    // as they were before the rfe, and KUc and IEc are cleared.
    cp0 = near(ctx_.cp0, rax);
    and_(esi, ~3u);
    mov(cp0_at(probe.status), esi);
    and_(cp0_at(probe.cause), Cop0::kCauseSoftware);
    mov(edx, field(&JitContext::branch_pc));
    mov(cp0_at(probe.epc), edx);
    mov(ecx, cp0_at(probe.badvaddr));
    add(qword[near(ctx_.interrupts_taken, rax)], 1);
    const RegExp last = near(ctx_.last_exception, rax);
    mov(dword[last + int(offsetof(ExceptionRecord, code))], kExcInt);
    mov(dword[last + int(offsetof(ExceptionRecord, epc))], edx);
    mov(dword[last + int(offsetof(ExceptionRecord, badvaddr))], ecx);
    mov(byte[last + int(offsetof(ExceptionRecord, in_delay_slot))], 0);
    mov(dword[r14 + context_offset(&JitContext::branch_pc)], kExceptionVector);
    jmp(after_[i], T_NEAR);
    L(slow);
}

// The R3000 divider does not trap: a zero divisor leaves the dividend in HI
// and all ones in LO (+1 for a negative signed dividend); 0x80000000 / -1
// gives 0x80000000 remainder 0.
void BlockEmitter::emit_div(const DecodedInsn& d, bool is_signed) {
    Label by_zero, normal, end;
    with(d.rs, [&](const Operand& o) { mov(eax, o); });
    with(d.rt, [&](const Operand& o) { mov(ecx, o); });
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
    uint32_t v;
    if (!folded_value(i, v)) return false;
    const unsigned dst = run_.insns[i].d.dst;
    set_imm(dst, v);
    set_known(dst, v);
    return true;
}

bool BlockEmitter::folded_value(unsigned i, uint32_t& v) const {
    const DecodedInsn& d = run_.insns[i].d;
    const bool reads_rt = !(d.op == Op::Addi || d.op == Op::Addiu || d.op == Op::Slti || d.op == Op::Sltiu ||
                            d.op == Op::Andi || d.op == Op::Ori || d.op == Op::Xori || d.op == Op::Lui);
    const bool reads_rs = !(d.op == Op::Sll || d.op == Op::Srl || d.op == Op::Sra || d.op == Op::Lui);
    if ((reads_rs && !is_known(d.rs)) || (reads_rt && !is_known(d.rt))) return false;
    const uint32_t s = reads_rs ? value_[d.rs] : 0, t = reads_rt ? value_[d.rt] : 0;
    if (d.op == Op::Add || d.op == Op::Sub || d.op == Op::Addi) {
        const int64_t wide = d.op == Op::Sub ? int64_t(int32_t(s)) - int32_t(t)
                                             : int64_t(int32_t(s)) + int32_t(d.op == Op::Add ? t : d.imm);
        if (wide != int64_t(int32_t(uint32_t(wide)))) return false;  // traps: left to the code below
        v = uint32_t(wide);
        return true;
    }
    return alu_value(d, s, t, v);
}

void BlockEmitter::emit_straight(unsigned i) {
    flags_op_ = 0;
    emit_alu(i);
    if (flags_op_ == 0) return;
    const DecodedInsn& d = run_.insns[i].d;
    flags_at_ = getCurr();
    flags_reg_ = d.dst;
    flags_signed_ = flags_op_ == 2;
}

void BlockEmitter::emit_alu(unsigned i) {
    const DecodedInsn& d = run_.insns[i].d;
    const int held = held_;
    held_ = -1;
    if (fold(i)) {
        if (held != int(d.dst)) held_ = held;
        return;
    }
    forget(d.dst);  // whatever it writes below is not known here
    // dst = first op second (a register, or none: -1), computed in dst's
    // host register where it has one, else in eax and stored.
    bool commutative = false;
    std::function<void(const Reg32&, const Operand&)> op_with_operand;
    auto in_place = [&](unsigned first, int second, auto op_with) {
        if (!in_host(d.dst)) {
            load_eax(first, held);
            op_with(eax);
            mov(reg(d.dst), eax);
            held_ = holding(d.dst);
        } else if (d.dst == first) {
            op_with(use(d.dst));
            def(d.dst);
        } else if (second != int(d.dst)) {
            with(first, [&](const Operand& o) { mov(host(d.dst), o); });
            op_with(def(d.dst));
        } else if (commutative) {  // dst is the second operand: dst op= first
            with(first, [&](const Operand& o) { op_with_operand(use(d.dst), o); });
            def(d.dst);
        } else {  // dst is the second operand: it is read before it is written
            load_eax(first, held);
            op_with(eax);
            mov(def(d.dst), eax);
            held_ = holding(d.dst);
        }
    };
    auto binary = [&](auto op) {
        commutative = d.op != Op::Subu;
        op_with_operand = op;
        in_place(d.rs, int(d.rt), [&](const Reg32& r) {
            if (d.rt != 0) with(d.rt, [&](const Operand& o) { op(r, o); });
        });
    };
    auto with_imm = [&](auto op) { in_place(d.rs, -1, [&](const Reg32& r) { op(r, d.imm); }); };
    auto shift_imm = [&](auto op) {
        in_place(d.rt, -1, [&](const Reg32& r) {
            if (d.sa) op(r, int(d.sa));
        });
    };
    auto shift_var = [&](auto op) {
        with(d.rs, [&](const Operand& o) { mov(ecx, o); });
        in_place(d.rt, -1, [&](const Reg32& r) { op(r, cl); });
    };
    auto compare = [&](bool with_immediate, bool is_signed) {
        load_eax(d.rs, held);
        if (with_immediate)
            cmp(eax, d.imm);
        else
            with(d.rt, [&](const Operand& o) { cmp(eax, o); });
        if (is_signed)
            setl(cl);
        else
            setb(cl);
        movzx(ecx, cl);
        set_from(d.dst, ecx);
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
        case Op::Mflo:
            if (in_host(d.dst)) {
                mov(def(d.dst), d.op == Op::Mfhi ? hi() : lo());
            } else {
                mov(eax, d.op == Op::Mfhi ? hi() : lo());
                mov(reg(d.dst), eax);
                held_ = holding(d.dst);
            }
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
            load_eax(d.rs, held);
            with(d.rt, [&](const Operand& o) {
                if (d.op == Op::Mult)
                    imul(o);
                else
                    mul(o);
            });
            mov(lo(), eax);
            mov(hi(), edx);
            break;
        case Op::Div: emit_div(d, true); break;
        case Op::Divu: emit_div(d, false); break;
        case Op::Add:
        case Op::Sub:
        case Op::Addi: {
            // The register keeps its old value when the sum overflows: the
            // sum is made in eax.
            Label& fault = fault_stub(i, kExcOv);
            load_eax(d.rs, held);
            if (d.op == Op::Add) with(d.rt, [&](const Operand& o) { add(eax, o); });
            if (d.op == Op::Sub) with(d.rt, [&](const Operand& o) { sub(eax, o); });
            if (d.op == Op::Addi) add(eax, d.imm);
            jo(fault, T_NEAR);
            set_from(d.dst, eax);
            held_ = holding(d.dst);
            break;
        }
        case Op::Addu: binary([this](const Reg32& r, const Operand& m) { add(r, m), flags_op_ = 1; }); break;
        case Op::Subu: binary([this](const Reg32& r, const Operand& m) { sub(r, m), flags_op_ = 1; }); break;
        case Op::And:
            if (d.rt == 0) {
                set_imm(d.dst, 0);
                break;
            }
            binary([this](const Reg32& r, const Operand& m) { and_(r, m), flags_op_ = 2; });
            break;
        case Op::Or: binary([this](const Reg32& r, const Operand& m) { or_(r, m), flags_op_ = 2; }); break;
        case Op::Xor: binary([this](const Reg32& r, const Operand& m) { xor_(r, m), flags_op_ = 2; }); break;
        case Op::Nor:
            binary([this](const Reg32& r, const Operand& m) { or_(r, m); });
            if (in_host(d.dst)) {
                not_(host(d.dst));
                held_ = -1;
            } else {
                not_(eax);
                mov(reg(d.dst), eax);
            }
            break;
        case Op::Slt: compare(false, true); break;
        case Op::Sltu: compare(false, false); break;
        case Op::Slti: compare(true, true); break;
        case Op::Sltiu: compare(true, false); break;
        case Op::Addiu: with_imm([this](const Reg32& r, uint32_t v) { add(r, v), flags_op_ = 1; }); break;
        case Op::Andi: with_imm([this](const Reg32& r, uint32_t v) { and_(r, v), flags_op_ = 2; }); break;
        case Op::Ori: with_imm([this](const Reg32& r, uint32_t v) { or_(r, v), flags_op_ = 2; }); break;
        case Op::Xori: with_imm([this](const Reg32& r, uint32_t v) { xor_(r, v), flags_op_ = 2; }); break;
        case Op::Lui: set_imm(d.dst, d.imm); break;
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
    const bool conditional = d.op == Op::Beq || d.op == Op::Bne || d.op == Op::Blez || d.op == Op::Bgtz ||
                             d.op == Op::Bltz || d.op == Op::Bgez;
    // A copy that ends before the slot decides at once.
    deferred_ = conditional && !is_last(i) && run_.insns[i + 1].d.dst != d.rs && run_.insns[i + 1].d.dst != d.rt;
    switch (d.op) {
        case Op::J: break;
        case Op::Jal: set_imm(31, link); break;
        case Op::Jr:
        case Op::Jalr:
            load_eax(d.rs, held);
            mov(field(&JitContext::branch_pc), eax);
            if (d.op == Op::Jalr) set_imm(d.dst, link);
            break;
        case Op::Beq:
        case Op::Bne:
            if (deferred_) break;
            if (d.rt == 0) {
                if (!flags_hold(d.rs, true)) with(d.rs, [&](const Operand& o) { cmp(o, 0); });
            } else {
                load_eax(d.rs, held);
                with(d.rt, [&](const Operand& o) { cmp(eax, o); });
            }
            d.op == Op::Beq ? sete(taken()) : setne(taken());
            break;
        default:  // the compares with zero, linking or not
            if (deferred_) break;
            if (!flags_hold(d.rs, false)) with(d.rs, [&](const Operand& o) { cmp(o, 0); });
            switch (d.op) {
                case Op::Blez: setle(taken()); break;
                case Op::Bgtz: setg(taken()); break;
                case Op::Bltz:
                case Op::Bltzal: setl(taken()); break;
                default: setge(taken()); break;  // Bgez, Bgezal
            }
            if (d.op == Op::Bltzal || d.op == Op::Bgezal) set_imm(31, link);
            break;
    }
}

// A conditional branch inside the run, and its slot (one that cannot fault
// or call out): where the branch is taken, the block leaves after the slot,
// to the block at the target as its end would, or in a shorter copy to the
// CPU's question at the stop.
void BlockEmitter::emit_side_exit(unsigned i) {
    const DecodedInsn& b = run_.insns[i].d;
    Label& out = new_label();
    uint32_t slot_value;
    const DecodedInsn& slot = run_.insns[i + 1].d;
    const bool compares = b.op == Op::Beq || b.op == Op::Bne || b.op == Op::Blez || b.op == Op::Bgtz ||
                          b.op == Op::Bltz || b.op == Op::Bgez;
    if (compares && (slot.dst == b.rs || slot.dst == b.rt) && folded_value(i + 1, slot_value)) {
        // The slot changes what the branch reads, but only to a value known
        // here, which it sets with a mov: the flags of the compare before
        // it decide after it.
        held_ = -1;
        const Cond c = branch_test(b, false);
        emit_straight(i + 1);
        jump_if(c, out);
    } else {
        emit_branch(i);  // decided now (taken) only where the slot changes what it reads
        const bool deferred = deferred_;
        emit_straight(i + 1);
        if (deferred) {
            jump_if(branch_test(b, false), out);
        } else {
            cmp(taken(), 0);
            jne(out, T_NEAR);
        }
    }
    held_ = -1;
    cold_.push_back([this, o = &out, state = held_regs_, i, target = b.imm] {
        L(*o);
        spill(state);
        add(rbp, int(i + 2));
        mov(edx, target);
        if (run_.cut_short)
            jmp(ask_, T_NEAR);
        else
            chain_to(target);
    });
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
    if (run_.ends_in_branch && !run_.cut_short && !run_.stepping) {
        const DecodedInsn& b = run_.insns[n - 2].d;
        const bool to_head = b.imm == pc_of(0);
        const bool conditional = b.op == Op::Beq || b.op == Op::Bne || b.op == Op::Blez || b.op == Op::Bgtz ||
                                 b.op == Op::Bltz || b.op == Op::Bgez;
        const uint32_t fall = pc_of(n - 1) + 4;
        self_loop_ = to_head && (b.op == Op::J || (conditional && Bus::is_ram(fall)));
    }
    choose_held();
    if (self_loop_) {
        for (unsigned r = 1; r < 32; ++r) {
            if (!in_host(r)) continue;
            use(r);
            for (const JitRun::Insn& in : run_.insns)
                if (in.d.dst == r) kept_ |= bit(r);
        }
        held_regs_.dirty = kept_;
        L(loop_);
    }

    const unsigned straight = run_.ends_in_branch ? n - 2 : run_.ends_before_slot ? n - 1 : n;
    find_groups(straight);
    for (unsigned i = 0; i < straight; ++i) {
        stop_if_reached(i);
        if (jit_is_branch(run_.insns[i].d.op))
            emit_side_exit(i++);  // with its slot
        else
            emit_straight(i);
    }
    if (run_.ends_in_branch) {
        stop_if_reached(n - 2);
        emit_branch(n - 2);
        emit_straight(n - 1);
    } else if (run_.ends_before_slot) {
        emit_branch(n - 1);
    }
    emit_end(true);
    held_regs_.dirty = 0;  // every jump to it has stored them
    L(end_unchained_);
    emit_end(false);

    L(done_);
    emit_return(*this);

    for (size_t k = 0; k < cold_.size(); ++k) cold_[k]();  // may add more: index, not iterate
}

// The compare of a deferred branch, from the held registers it has loaded
// or the file (which the end of the block has brought up to date).
BlockEmitter::Cond BlockEmitter::branch_test(const DecodedInsn& b, bool from_file) {
    auto operand = [&](unsigned r, auto f) {
        if (!from_file && in_host(r) && (held_regs_.loaded & bit(r)))
            f(host(r));
        else
            f(reg(r));
    };
    if ((b.op == Op::Beq || b.op == Op::Bne) && b.rt != 0) {
        if (!from_file && in_host(b.rs) && (held_regs_.loaded & bit(b.rs))) {
            operand(b.rt, [&](const Operand& o) { cmp(host(b.rs), o); });
        } else {
            operand(b.rs, [&](const Operand& o) { mov(eax, o); });
            operand(b.rt, [&](const Operand& o) { cmp(eax, o); });
        }
    } else if (!flags_hold(b.rs, b.op == Op::Beq || b.op == Op::Bne)) {
        operand(b.rs, [&](const Operand& o) { cmp(o, 0); });
    }
    switch (b.op) {
        case Op::Beq: return Cond::E;
        case Op::Bne: return Cond::NE;
        case Op::Blez: return Cond::LE;
        case Op::Bgtz: return Cond::G;
        case Op::Bltz: return Cond::L;
        default: return Cond::GE;  // Bgez
    }
}

void BlockEmitter::jump_if(Cond c, Label& to) {
    switch (c) {
        case Cond::E: je(to, T_NEAR); break;
        case Cond::NE: jne(to, T_NEAR); break;
        case Cond::LE: jle(to, T_NEAR); break;
        case Cond::G: jg(to, T_NEAR); break;
        case Cond::L: jl(to, T_NEAR); break;
        case Cond::GE: jge(to, T_NEAR); break;
    }
}

// To `to` when the block's conditional branch b is taken.
void BlockEmitter::jump_if_taken(const DecodedInsn& b, Label& to) {
    if (deferred_) {
        jump_if(branch_test(b, false), to);
    } else {
        cmp(taken(), 0);
        jne(to, T_NEAR);
    }
}

// And when it is not.
void BlockEmitter::jump_if_not_taken(const DecodedInsn& b, Label& to) {
    if (deferred_) {
        static constexpr Cond kInverse[] = {Cond::NE, Cond::E, Cond::G, Cond::LE, Cond::GE, Cond::L};
        jump_if(kInverse[int(branch_test(b, false))], to);
    } else {
        cmp(taken(), 0);
        je(to, T_NEAR);
    }
}

void BlockEmitter::move_if(Cond c, const Reg32& to, const Reg32& from) {
    switch (c) {
        case Cond::E: cmove(to, from); break;
        case Cond::NE: cmovne(to, from); break;
        case Cond::LE: cmovle(to, from); break;
        case Cond::G: cmovg(to, from); break;
        case Cond::L: cmovl(to, from); break;
        case Cond::GE: cmovge(to, from); break;
    }
}

// In a stepping copy, before instruction i where a stop may fall: where
// the call's limit is reached here, the copy ends as a shorter copy of i
// instructions would (the registers in the file, the CPU asked at the pc
// of instruction i).
void BlockEmitter::stop_if_reached(unsigned i) {
    if (!run_.stepping || !jit_steps_at(run_, i)) return;
    Label& stop = new_label();
    lea(rcx, ptr[rbp + int(i)]);
    cmp(rcx, field(&JitContext::limit));
    jae(stop, T_NEAR);
    cold_.push_back([this, st = &stop, i, state = held_regs_] {
        L(*st);
        spill(state);
        mov(edx, pc_of(i));
        add(rbp, int(i));
        jmp(ask_at_end_, T_NEAR);
    });
}

// rax = a block found, or 0: none there leaves the call; one that does not
// fit in what is left of it goes to the stop; else the code after this
// goes on with it.
void BlockEmitter::fits_or_stop() {
    test(rax, rax);
    jz(no_chain_, T_NEAR);
    mov(ecx, dword[rax + block_offset(&JitBlock::len)]);
    add(rcx, rbp);
    cmp(rcx, field(&JitContext::limit));
    ja(at_stop_, T_NEAR);
}

// rax = the live block at `target`, a target known here, found at once in
// the heads table; it runs next if it fits.
void BlockEmitter::chain_to(uint32_t target) {
    load_head(target);
    fits_or_stop();
    jmp(qword[rax + block_offset(&JitBlock::chained)]);
}

// A chain site: the block at `target` runs next when it fits, by a jump
// that is patched to go straight to it once it exists (JitCodeCache::link);
// until then the jump goes to the lookup. edx is set only on the ways out,
// which need the pc.
void BlockEmitter::site_to(uint32_t target) {
    Label& stub = new_label();
    Label& stop = new_label();
    lea(rcx, ptr[rbp + 0x10000000]);  // a disp32, patched to the target's length
    uint8_t* length_at = const_cast<uint8_t*>(getCurr()) - 4;
    cmp(rcx, field(&JitContext::limit));
    ja(stop, T_NEAR);
    jmp(stub, T_NEAR);
    uint8_t* jump_at = const_cast<uint8_t*>(getCurr()) - 4;
    sites_.push_back(PendingSite{length_at, jump_at, &stub, (target - kRamBase) >> 2});
    cold_.push_back([this, st = &stub, sp = &stop, target] {
        L(*st);
        mov(edx, target);
        chain_to(target);
        L(*sp);  // linked, and the block there does not fit
        mov(edx, target);
        load_head(target);
        jmp(at_stop_, T_NEAR);
    });
}

// After the last instruction: edx = where to go on, and with `chain` the
// block that starts there runs next if there is one and it fits.
void BlockEmitter::emit_end(bool chain) {
    const unsigned n = count();
    // Every way on from here starts with the registers in the file (a
    // loop's way back excepted).
    const Held end_state = held_regs_;
    const bool loop = chain && self_loop_;
    if (!loop) {
        spill(held_regs_);
        held_regs_.dirty = 0;
    }
    if (run_.ends_before_slot) return end_before_slot(chain);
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
        if (deferred_) {
            move_if(branch_test(*b, !chain), edx, ecx);
        } else {
            cmp(taken(), 0);
            cmovne(edx, ecx);
        }
    }
    add(rbp, n);
    if (!chain) {
        mov(eax, ebp);
        jmp(done_, T_NEAR);
        return;
    }
    // A shorter copy ends where the call's instructions run out: the CPU
    // decides what comes next.
    if (run_.cut_short) {
        jmp(ask_at_end_, T_NEAR);
        return;
    }
    bool fixed = false;
    if (loop) {
        // The way back, which goes on at loop_ while the block fits, then
        // (for a conditional branch not taken) the way out.
        Label& out = new_label();
        Label& stop = new_label();
        if (b->op != Op::J) jump_if_not_taken(*b, out);
        spill(Held{end_state.loaded, end_state.dirty & ~kept_});
        lea(rcx, ptr[rbp + int(n)]);
        cmp(rcx, field(&JitContext::limit));
        jbe(loop_, T_NEAR);
        jmp(stop, T_NEAR);
        L(out);
        if (b->op != Op::J) {
            spill(end_state);
            site_to(fall);
        }
        const uint32_t head = pc_of(0);
        cold_.push_back([this, sp = &stop, end_state, head] {
            L(*sp);
            spill(end_state);
            mov(edx, head);
            load_head(head);
            test(rax, rax);
            jz(no_chain_, T_NEAR);
            jmp(at_stop_, T_NEAR);
        });
        fixed = true;
    } else if (fixed_target) {
        if (chainable(fixed_to)) {
            site_to(fixed_to);
            fixed = true;
        }
    } else if (both_ways) {
        Label way;
        jump_if_taken(*b, way);
        site_to(fall);
        L(way);
        site_to(b->imm);
        fixed = true;
    }
    // A jump through a register: straight on to the block it went to
    // first, when it goes there again; else the lookup, which links the
    // site to the block it finds if the site has none yet.
    const bool jump_site = !fixed && b && (b->op == Op::Jr || b->op == Op::Jalr);
    Label& miss = new_label();
    Label& jump_stop = new_label();
    if (jump_site) {
        cmp(edx, 0x40000001);  // an imm32, patched to the pc of the block linked
        jump_.compare_at = const_cast<uint8_t*>(getCurr()) - 4;
        jne(miss, T_NEAR);
        lea(rcx, ptr[rbp + 0x10000000]);
        jump_.length_at = const_cast<uint8_t*>(getCurr()) - 4;
        cmp(rcx, field(&JitContext::limit));
        ja(jump_stop, T_NEAR);
        jmp(miss, T_NEAR);
        jump_.jump_at = const_cast<uint8_t*>(getCurr()) - 4;
        jump_.stub = &miss;
        cold_.push_back([this, js = &jump_stop] {
            L(*js);  // linked, and the block there does not fit
            mov(rax, reinterpret_cast<uintptr_t>(&block_.jump_site));
            mov(rax, qword[rax + int(offsetof(JitChainSite, to))]);
            jmp(at_stop_, T_NEAR);
        });
    }
    L(miss);
    if (!fixed) {
        mov(ecx, edx);
        sub(ecx, kRamBase);
        test(ecx, ~(kRamSpan - 4));  // out of RAM or misaligned
        jnz(no_chain_, T_NEAR);
        shr(ecx, 2);
        mov(rax, qword[near(ctx_.heads, rax) + rcx * 8]);
        fits_or_stop();
        if (jump_site) {
            // While the site is unlinked, these five bytes jump to the stub
            // that links it to the block found; JitCodeCache::link writes
            // the jump to that block over them.
            Label& stub = new_label();
            jmp(stub, T_NEAR);
            jump_.link_at = const_cast<uint8_t*>(getCurr()) - 5;
            jump_.link_stub = &stub;
            cold_.push_back([this, l = &stub] {
                L(*l);
                mov(r13, rax);  // free here: the held registers are stored
                mov(rdi, r14);
                mov(rsi, reinterpret_cast<uintptr_t>(&block_.jump_site));
                mov(rdx, rax);
                call(field(&JitContext::link_jump));
                mov(rax, r13);
                jmp(qword[rax + block_offset(&JitBlock::chained)]);
            });
        } else {
            jmp(qword[rax + block_offset(&JitBlock::chained)]);
        }
    }
    L(no_chain_);
    mov(eax, ebp);
    jmp(done_, T_NEAR);
    // rax = the block that does not fit. A shorter copy of it that does,
    // compiled already, runs next; anything else is the CPU's question
    // (where nothing is left of the call, the stop's). Every way here has
    // found fewer instructions left than the block's length.
    L(at_stop_);
    mov(rcx, field(&JitContext::limit));
    sub(rcx, rbp);  // instructions left in the call
    test(rcx, rcx);
    jz(ask_at_end_);
    mov(r8, qword[rax + block_offset(&JitBlock::short_for)]);
    test(r8, r8);
    jz(ask_);
    mov(r8, qword[r8 + rcx * 8]);
    test(r8, r8);
    jz(ask_);
    jmp(r8);
}

// The end of a shorter copy that runs a branch but not its delay slot:
// where the branch goes after the slot is set aside, and the call goes on in
// the slot. The CPU is asked (at_stop, told so), or, where the block says
// leave, the loop goes on in the slot.
void BlockEmitter::end_before_slot(bool chain) {
    const unsigned n = count();
    const DecodedInsn& b = run_.insns[n - 1].d;
    const uint32_t slot = pc_of(n - 1) + 4;
    switch (b.op) {
        case Op::J:
        case Op::Jal: mov(dword[r14 + context_offset(&JitContext::slot_target)], b.imm); break;
        case Op::Jr:
        case Op::Jalr:
            mov(eax, field(&JitContext::branch_pc));
            mov(field(&JitContext::slot_target), eax);
            break;
        default:  // conditional: decided at once (see emit_branch)
            mov(eax, slot + 4);
            mov(ecx, b.imm);
            cmp(taken(), 0);
            cmovne(eax, ecx);
            mov(field(&JitContext::slot_target), eax);
            break;
    }
    mov(byte[r14 + context_offset(chain ? &JitContext::stop_in_slot : &JitContext::slot_exit)], 1);
    mov(edx, slot);
    add(rbp, n);
    if (chain) {
        jmp(ask_at_end_, T_NEAR);
    } else {
        mov(eax, ebp);
        jmp(done_, T_NEAR);
    }
}

// The code all blocks share to ask the CPU at a stop (edx the pc, rbp the
// instructions done): at_stop, and at the end of a shorter copy at_end.
// One place each, so that the jump into the handler that usually follows
// is one the host predicts. Its way out is every block's.
class SharedEmitter : public CodeGenerator {
public:
    SharedEmitter(uint8_t* at, size_t room) : CodeGenerator(room, at) {}
    const uint8_t* at_end = nullptr;
    void emit() {
        ask(&JitContext::at_stop);
        align(16);
        at_end = getCurr();
        ask(&JitContext::at_end);
    }

private:
    void ask(JitBlock* (*JitContext::*fn)(JitContext*, uint32_t, uint64_t)) {
        // The count goes in rdx and stays in rbp, which the call keeps;
        // the pc to go on at is only wanted on the way out.
        Label out;
        mov(rdi, r14);
        mov(esi, edx);
        mov(rdx, rbp);
        call(ptr[r14 + context_offset(fn)]);
        test(rax, rax);
        jz(out, T_NEAR);
        jmp(qword[rax + block_offset(&JitBlock::chained)]);
        L(out);
        mov(edx, dword[r14 + context_offset(&JitContext::resume_pc)]);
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
    ask_at_end_ = e.at_end;
    used_ = (e.getSize() + 15) & ~size_t(15);
    perf_map_name(base_, e.getSize(), "boardsim_shared", 0, 0, "");
}

bool JitCodeCache::host_supported() { return true; }

JitCodeCache::JitCodeCache() {
    // Asked for below this program's code, within a call's reach of it, so
    // that compiled code calls the devices' ports directly. The address is
    // a hint: where it is taken, the arena goes elsewhere, and those calls
    // go through a register.
    const uintptr_t code = reinterpret_cast<uintptr_t>(&host_supported);
    constexpr uintptr_t kBelow = uintptr_t(256) << 20;
    void* hint =
        code > kBelow + kArenaBytes ? reinterpret_cast<void*>((code - kBelow) & ~((uintptr_t(2) << 20) - 1)) : nullptr;
    void* p =
        mmap(hint, kArenaBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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
        BlockEmitter e(run, ctx, block, ask_, ask_at_end_, base_ + used_, capacity_ - used_);
        e.emit();
        if (!e.all_bound()) throw Xbyak::Error(Xbyak::ERR_LABEL_IS_NOT_FOUND);
        e.ready();
        block.fn = reinterpret_cast<JitFn>(const_cast<uint8_t*>(e.getCode()));
        block.chained = e.chained();
        block.sites = e.sites();
        for (JitChainSite& site : block.sites) unlink(site);
        block.jump_site = e.jump_site();
        if (block.jump_site.compare_at) unlink(block.jump_site);
        perf_map_name(e.getCode(), e.getSize(), nullptr, run.insns.front().pc, run.insns.size(),
                      run.cut_short  ? "_cut"
                      : run.stepping ? "_step"
                                     : "");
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
    if (site.compare_at) {
        put32(site.compare_at, int64_t(Bus::kRamBase) + int64_t(to.head) * 4);
        site.target = to.head;
    }
    if (site.link_at) {
        // jmp qword [rax + chained], then a two-byte nop: the lookup's way
        // on, with rax the block it found.
        static const int chained = block_offset(&JitBlock::chained);  // a disp8: at the block's start
        const uint8_t linked[5] = {0xFF, 0x60, uint8_t(chained), 0x66, 0x90};
        std::memcpy(site.link_at, linked, sizeof linked);
    }
    put32(site.length_at, to.len);
    put32(site.jump_at, static_cast<const uint8_t*>(to.chained) - (site.jump_at + 4));
    site.to = &to;
}

void JitCodeCache::unlink(JitChainSite& site) {
    if (site.compare_at) put32(site.compare_at, 1);
    if (site.link_at) {
        site.link_at[0] = 0xE9;  // jmp rel32 to the stub
        put32(site.link_at + 1, site.link_stub - (site.link_at + 5));
    }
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
