#include "cpu/jit/jit.h"

#include <algorithm>

#include "bus/bus.h"

namespace boardsim {

namespace {

constexpr unsigned kMaxRun = 32;  // instructions in one block, delay slot included
constexpr unsigned kSideExitRun = 16;
constexpr uint32_t kRamSpan = Bus::kRamEnd - Bus::kRamBase;

enum class Kind { Straight, Load, Branch, Other };

Kind kind_of(Op op) {
    switch (op) {
        // clang-format off
        case Op::Nop: case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv:
        case Op::Srav: case Op::Mfhi: case Op::Mthi: case Op::Mflo: case Op::Mtlo: case Op::Mult:
        case Op::Multu: case Op::Div: case Op::Divu: case Op::Add: case Op::Addu: case Op::Sub:
        case Op::Subu: case Op::And: case Op::Or: case Op::Xor: case Op::Nor: case Op::Slt:
        case Op::Sltu: case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu: case Op::Andi:
        case Op::Ori: case Op::Xori: case Op::Lui: case Op::Sb: case Op::Sh: case Op::Swl:
        case Op::Sw: case Op::Swr: case Op::Mtc0: case Op::Rfe: case Op::CacheOp:
            return Kind::Straight;
        // clang-format on
        case Op::Mfc0:  // lands a cycle late, as a load does
        // clang-format off
        case Op::Lb: case Op::Lh: case Op::Lwl: case Op::Lw: case Op::Lbu: case Op::Lhu: case Op::Lwr:
            return Kind::Load;
        case Op::Jr: case Op::Jalr: case Op::Bltz: case Op::Bgez: case Op::Bltzal: case Op::Bgezal:
        case Op::J: case Op::Jal: case Op::Beq: case Op::Bne: case Op::Blez: case Op::Bgtz:
            return Kind::Branch;
        default:
            return Kind::Other;
            // clang-format on
    }
}

bool in_ram(uint32_t pc) { return pc - Bus::kRamBase < kRamSpan && !(pc & 3); }
uint32_t word_index(uint32_t pc) { return (pc - Bus::kRamBase) >> 2; }

// The load `d` may write its register at once when the instruction that
// runs after it, at `next`, does not read that register; lwl/lwr of the same
// register merge into it, which is the same thing, unless the second one
// also takes its address from it.
bool lands_at_once(const DecodedInsn& d, uint32_t next, JitSource& src) {
    uint32_t word;
    if (!in_ram(next) || !src.fetch(next, word)) return false;
    DecodedInsn n = decode(word, next);
    if (!((n.reads >> (d.dst & 31)) & 1u)) return true;
    return (d.flags & kPartialLoad) && (n.flags & kPartialLoad) && n.rt == d.rt && n.rs != d.rt;
}

// Branches the interpreter keeps: to itself (the idle loop), out of RAM,
// or linking into the register they test (running one twice would differ).
bool branch_compiles(const DecodedInsn& d) {
    if (d.flags & kSelfBranch) return false;
    bool link_reads = (d.op == Op::Jalr || d.op == Op::Bltzal || d.op == Op::Bgezal) && d.dst == d.rs;
    if (link_reads) return false;
    if (d.op == Op::Jr || d.op == Op::Jalr) return true;
    return in_ram(d.imm);
}

// A conditional branch that does not link.
bool conditional(Op op) {
    return op == Op::Beq || op == Op::Bne || op == Op::Blez || op == Op::Bgtz || op == Op::Bltz || op == Op::Bgez;
}

// What a conditional branch inside a run may have in its delay slot: an
// instruction that never faults, calls out or ends a block early, and
// leaves HI and LO alone, so that the way out when the branch is taken is
// a plain jump after it.
bool plain_in_slot(Op op) {
    switch (op) {
        // clang-format off
        case Op::Nop: case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv: case Op::Srav:
        case Op::Addu: case Op::Subu: case Op::And: case Op::Or: case Op::Xor: case Op::Nor: case Op::Slt:
        case Op::Sltu: case Op::Addiu: case Op::Slti: case Op::Sltiu: case Op::Andi: case Op::Ori: case Op::Xori:
        case Op::Lui:
            return true;
        default:
            return false;
            // clang-format on
    }
}

// Writes no HI/LO, and never faults or ends a block early, or is a load or
// a store (whose fault, or leaving after it, compiled code reports as one
// instruction past the mfhi/mflo): what may run right after an mfhi/mflo of
// a checked block.
bool quiet_after_hilo_read(Op op) {
    switch (op) {
        // clang-format off
        case Op::Lb: case Op::Lbu: case Op::Lh: case Op::Lhu: case Op::Lw: case Op::Sb: case Op::Sh: case Op::Sw:
        case Op::Nop: case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv: case Op::Srav:
        case Op::Mfhi: case Op::Mflo: case Op::Addu: case Op::Subu: case Op::And: case Op::Or: case Op::Xor:
        case Op::Nor: case Op::Slt: case Op::Sltu: case Op::Addiu: case Op::Slti: case Op::Sltiu: case Op::Andi:
        case Op::Ori: case Op::Xori: case Op::Lui:
        case Op::Jr: case Op::Jalr: case Op::Bltz: case Op::Bgez: case Op::Bltzal: case Op::Bgezal:
        case Op::J: case Op::Jal: case Op::Beq: case Op::Bne: case Op::Blez: case Op::Bgtz:
            return true;
        default:
            return false;
            // clang-format on
    }
}

// For the hazard checker, decided here for the block: an mfhi/mflo stays in
// it only where the two instructions after it are in the block as well,
// the first can neither fault nor end the block early unless it is a load
// or a store, and neither writes HI/LO. So the HI/LO rule holds inside the
// block, and wherever compiled code stops or hands over (the block's end, a
// chained block, an exception taken after a fault, an access that ends the
// block) the instructions since the last mfhi/mflo are two or more, as the
// CPU assumes after a block, or one, as compiled code then says
// (JitContext::hilo_read_near): the load's or store's fault, or its leaving
// the block, with the exception vector or the next instruction to run
// after it. The second may fault or end the block, but the count is two by
// then. The run is cut before the first mfhi/mflo that
// does not qualify, and once more where that cut leaves one of them too
// near the new end (the branch went with its slot).
void keep_hilo_reads_checkable(JitRun& run) {
    for (;;) {
        const size_t n = run.insns.size();
        size_t cut = n;
        for (size_t i = 0; i < n && cut == n; ++i) {
            if (!(run.insns[i].d.flags & kReadsHiLo)) continue;
            if (i + 2 < n && quiet_after_hilo_read(run.insns[i + 1].d.op) && !(run.insns[i + 2].d.flags & kWritesHiLo))
                continue;
            cut = i;
        }
        if (cut == n) return;
        if (run.ends_in_branch) {  // the branch goes too, with its slot
            run.ends_in_branch = false;
            run.extras = 0;
            cut = std::min(cut, n - 2);
        }
        // A branch inside the run stays with its slot: where the cut parts
        // them, the branch goes too; where it falls after the slot, the run
        // ends in that branch.
        if (cut >= 1 && jit_is_branch(run.insns[cut - 1].d.op)) --cut;
        run.insns.resize(cut);
        run.ends_in_branch = cut >= 2 && jit_is_branch(run.insns[cut - 2].d.op);
    }
}

}  // namespace

bool jit_select(uint32_t head, JitSource& src, JitRun& run, bool checked) {
    run = JitRun{};
    run.checked = checked;
    uint32_t pc = head;
    while (run.insns.size() < kMaxRun && in_ram(pc)) {
        uint32_t word;
        if (!src.fetch(pc, word) || src.has_breakpoint(pc)) break;
        DecodedInsn d = decode(word, pc);
        Kind kind = kind_of(d.op);
        if (kind == Kind::Straight || (kind == Kind::Load && lands_at_once(d, pc + 4, src))) {
            run.insns.push_back({d, pc});
            pc += 4;
            continue;
        }
        if (kind != Kind::Branch || run.insns.size() + 2 > kMaxRun || !branch_compiles(d)) break;
        uint32_t slot_pc = pc + 4, slot_word;
        if (!in_ram(slot_pc) || !src.fetch(slot_pc, slot_word) || src.has_breakpoint(slot_pc)) break;
        DecodedInsn slot = decode(slot_word, slot_pc);
        Kind slot_kind = kind_of(slot.op);
        // The run goes on after a conditional branch forward with a plain
        // slot: the way the branch is taken leaves the block after the slot.
        // A branch back, a loop's, ends the run, which may then go round
        // in place (see the translator's loops).
        if (conditional(d.op) && d.imm > slot_pc && plain_in_slot(slot.op) && run.insns.size() + 3 <= kSideExitRun &&
            in_ram(slot_pc + 4)) {
            run.insns.push_back({d, pc});
            run.insns.push_back({slot, slot_pc});
            pc = slot_pc + 4;
            continue;
        }
        if (slot_kind == Kind::Branch || slot_kind == Kind::Other) break;
        if (slot_kind == Kind::Load) {
            // The load lands after whichever instruction the branch leads to.
            if (d.op == Op::Jr || d.op == Op::Jalr) break;
            uint32_t succ[2] = {d.imm, slot_pc + 4};
            unsigned n = (d.op == Op::J || d.op == Op::Jal) ? 1 : 2;
            bool ok = true;
            for (unsigned i = 0; i < n && ok; ++i) ok = lands_at_once(slot, succ[i], src);
            if (!ok) break;
            for (unsigned i = 0; i < n; ++i) run.extra[run.extras++] = word_index(succ[i]);
        }
        run.insns.push_back({d, pc});
        run.insns.push_back({slot, slot_pc});
        run.ends_in_branch = true;
        break;
    }
    // A run that stops right after the slot of a branch inside it ends in
    // that branch.
    const size_t n = run.insns.size();
    if (!run.ends_in_branch) run.ends_in_branch = n >= 2 && jit_is_branch(run.insns[n - 2].d.op);
    if (checked) keep_hilo_reads_checkable(run);
    return run.insns.size() >= 2;
}

}  // namespace boardsim
