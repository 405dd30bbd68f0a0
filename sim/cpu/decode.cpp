/*
 * Turns a MIPS instruction word and its address into a DecodedInsn: the operation, its register
 * fields, a ready-made immediate or target, and the set of general registers it reads. decode()
 * switches on the major opcode and hands the grouped encodings to special(), regimm() and cop0();
 * the small builders under them start from make() and fill in what their format adds. Encodings
 * that are not recognised come back as Op::Reserved, so decoding itself has no failure result. No
 * state is kept between calls. The read set and flags matter as much as the operation, since
 * next_ignores() and may_be_hazard() decide from them.
 */
#include "cpu/decoded_insn.h"

namespace boardsim {

namespace {

// The read-set bit of a register. $zero gives no bit, so bit 0 stays clear in the sets built here,
// and a pending load aimed at the sink, which maps to bit 0, matches no reader.
uint32_t bit(unsigned reg) { return reg ? (1u << reg) : 0u; }
// A write to $zero is sent to the sink register, so handlers can store their result without
// testing for register 0.
uint8_t dest(unsigned reg) { return reg ? uint8_t(reg) : kSinkReg; }

struct Fields {
    uint32_t word;
    unsigned opcode() const { return word >> 26; }
    unsigned rs() const { return (word >> 21) & 31; }
    unsigned rt() const { return (word >> 16) & 31; }
    unsigned rd() const { return (word >> 11) & 31; }
    unsigned sa() const { return (word >> 6) & 31; }
    unsigned funct() const { return word & 63; }
    // Sign-extends through int16_t: 0xFFFC becomes 0xFFFFFFFC, which added to a base of 0x1000
    // wraps to 0x0FFC.
    uint32_t simm() const { return uint32_t(int32_t(int16_t(word & 0xFFFF))); }
    uint32_t uimm() const { return word & 0xFFFF; }
};

// Common start of the builders: it writes no register (dst is the sink), reads none, and has a
// zero immediate and no flags. A builder must set whatever differs, or the dependency tests will
// miss it.
DecodedInsn make(Op op, const Fields& f) {
    DecodedInsn d{};
    d.op = op;
    d.rs = uint8_t(f.rs());
    d.rt = uint8_t(f.rt());
    d.dst = kSinkReg;
    d.sa = uint8_t(f.sa());
    return d;
}

DecodedInsn reserved(const Fields& f) { return make(Op::Reserved, f); }

// R-type: rd = f(rs, rt) or rd = f(rt, sa).
DecodedInsn rtype(Op op, const Fields& f, uint32_t reads) {
    DecodedInsn d = make(op, f);
    d.dst = dest(f.rd());
    d.reads = reads;
    return d;
}

DecodedInsn special(const Fields& f) {
    const uint32_t rs_rt = bit(f.rs()) | bit(f.rt());
    switch (f.funct()) {
        // Only the all-zero word becomes Nop. A shift with rd 0 but other bits set stays Sll and
        // writes to the sink.
        case 0x00: return f.word == 0 ? make(Op::Nop, f) : rtype(Op::Sll, f, bit(f.rt()));
        case 0x02: return rtype(Op::Srl, f, bit(f.rt()));
        case 0x03: return rtype(Op::Sra, f, bit(f.rt()));
        case 0x04: return rtype(Op::Sllv, f, rs_rt);
        case 0x06: return rtype(Op::Srlv, f, rs_rt);
        case 0x07: return rtype(Op::Srav, f, rs_rt);
        // clang-format off
        case 0x08: { DecodedInsn d = make(Op::Jr, f); d.reads = bit(f.rs()); return d; }
        // clang-format on
        case 0x09: return rtype(Op::Jalr, f, bit(f.rs()));
        case 0x0C: return make(Op::Syscall, f);
        case 0x0D: return make(Op::Break, f);
        // clang-format off
        case 0x10: { DecodedInsn d = rtype(Op::Mfhi, f, 0); d.flags = kReadsHiLo; return d; }
        case 0x12: { DecodedInsn d = rtype(Op::Mflo, f, 0); d.flags = kReadsHiLo; return d; }
        // clang-format on
        case 0x11:
        case 0x13: {
            DecodedInsn d = make(f.funct() == 0x11 ? Op::Mthi : Op::Mtlo, f);
            d.reads = bit(f.rs());
            // may_be_hazard() combines this flag with the count of instructions since HI or LO was
            // last read.
            d.flags = kWritesHiLo;
            return d;
        }
        // clang-format off
        case 0x18: case 0x19: case 0x1A: case 0x1B: {
            // clang-format on
            static constexpr Op kMulDiv[] = {Op::Mult, Op::Multu, Op::Div, Op::Divu};
            // The table follows funct order: 0x1A - 0x18 = 2 selects Div.
            DecodedInsn d = make(kMulDiv[f.funct() - 0x18], f);
            d.reads = rs_rt;
            d.flags = kWritesHiLo;
            return d;
        }
        case 0x20: return rtype(Op::Add, f, rs_rt);
        case 0x21: return rtype(Op::Addu, f, rs_rt);
        case 0x22: return rtype(Op::Sub, f, rs_rt);
        case 0x23: return rtype(Op::Subu, f, rs_rt);
        case 0x24: return rtype(Op::And, f, rs_rt);
        case 0x25: return rtype(Op::Or, f, rs_rt);
        case 0x26: return rtype(Op::Xor, f, rs_rt);
        case 0x27: return rtype(Op::Nor, f, rs_rt);
        case 0x2A: return rtype(Op::Slt, f, rs_rt);
        case 0x2B: return rtype(Op::Sltu, f, rs_rt);
        default: return reserved(f);  // movz/movn, sync, traps, 64-bit shifts, ...
    }
}

// Stores the absolute target, so the entry holds only for the pc it was decoded at. The offset
// counts words from the delay slot: at pc 0x80010000 an offset field of 0xFFFF gives 0x80010004 -
// 4 = 0x80010000, the branch itself, hence kSelfBranch.
DecodedInsn branch(Op op, const Fields& f, uint32_t pc, uint32_t reads) {
    DecodedInsn d = make(op, f);
    d.imm = pc + 4 + (f.simm() << 2);
    d.reads = reads;
    if (d.imm == pc) d.flags = kSelfBranch;
    return d;
}

DecodedInsn regimm(const Fields& f, uint32_t pc) {
    switch (f.rt()) {
        case 0x00: return branch(Op::Bltz, f, pc, bit(f.rs()));
        case 0x01: return branch(Op::Bgez, f, pc, bit(f.rs()));
        case 0x10:
        case 0x11: {
            DecodedInsn d = branch(f.rt() == 0x10 ? Op::Bltzal : Op::Bgezal, f, pc, bit(f.rs()));
            d.dst = 31;  // linked even when not taken
            return d;
        }
        default: return reserved(f);  // bltzl & co., trap-immediates
    }
}

DecodedInsn cop0(const Fields& f) {
    // This bit is the top bit of the rs field, so it has to be tested before rs is used as a
    // selector below.
    if (f.word & (1u << 25)) {  // CO: a coprocessor operation
        unsigned fn = f.funct();
        if (fn == 0x10) return make(Op::Rfe, f);
        if (fn >= 0x20 && fn <= 0x23) {
            DecodedInsn d = make(Op::CacheOp, f);
            // The handler gets the funct value, 0x20 to 0x23, to tell the cache operations apart.
            d.imm = fn;
            return d;
        }
        return reserved(f);  // the TLB operations: the board has no TLB
    }
    // Starts as Reserved and is upgraded only for the two moves. For both, imm holds the CP0
    // register number from rd, while rt is the general register.
    DecodedInsn d = make(Op::Reserved, f);
    d.imm = f.rd();
    switch (f.rs()) {
        // clang-format off
        case 0x00: d.op = Op::Mfc0; d.dst = dest(f.rt()); break;
        case 0x04: d.op = Op::Mtc0; d.reads = bit(f.rt()); break;
        // clang-format on
        default: break;  // cfc0/ctc0/bc0x: CP0 has no control registers or condition
    }
    return d;
}

// The caller chooses sign or zero extension, so imm is used as it stands. Here rt is the
// destination, not a source.
DecodedInsn immediate(Op op, const Fields& f, uint32_t imm) {
    DecodedInsn d = make(op, f);
    d.dst = dest(f.rt());
    d.imm = imm;
    d.reads = bit(f.rs());
    return d;
}

DecodedInsn memory(Op op, const Fields& f, bool is_load) {
    DecodedInsn d = make(op, f);
    d.imm = f.simm();
    // A store reads rt as its data; a plain load only overwrites it.
    d.reads = bit(f.rs()) | (is_load ? 0u : bit(f.rt()));
    if (is_load) d.dst = dest(f.rt());
    if (op == Op::Lwl || op == Op::Lwr) {
        // lwl and lwr replace part of rt and keep the rest, so rt is both source and destination.
        // With the bit set, next_ignores() does not let an earlier load of the same register land
        // early.
        d.reads |= bit(f.rt());
        d.flags = kPartialLoad;
    }
    return d;
}

// The coprocessor number travels in imm. Decoding raises nothing; the entry only records what
// running it means.
DecodedInsn unusable(const Fields& f, unsigned cop) {
    DecodedInsn d = make(Op::CopUnusable, f);
    d.imm = cop;
    return d;
}

}  // namespace

// pc must be the address the word is fetched from, because branch and jump targets are worked out
// here.
DecodedInsn decode(uint32_t word, uint32_t pc) {
    Fields f{word};
    switch (f.opcode()) {
        case 0x00: return special(f);
        case 0x01: return regimm(f, pc);
        case 0x02:
        case 0x03: {
            DecodedInsn d = make(f.opcode() == 0x02 ? Op::J : Op::Jal, f);
            // The top four bits come from the delay slot's address, not the jump's: a jump at
            // 0x8FFFFFFC lands in the region starting at 0x90000000.
            d.imm = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            if (d.op == Op::Jal) d.dst = 31;
            if (d.imm == pc) d.flags = kSelfBranch;
            return d;
        }
        case 0x04: return branch(Op::Beq, f, pc, bit(f.rs()) | bit(f.rt()));
        case 0x05: return branch(Op::Bne, f, pc, bit(f.rs()) | bit(f.rt()));
        case 0x06: return branch(Op::Blez, f, pc, bit(f.rs()));
        case 0x07: return branch(Op::Bgtz, f, pc, bit(f.rs()));
        case 0x08: return immediate(Op::Addi, f, f.simm());
        case 0x09: return immediate(Op::Addiu, f, f.simm());
        case 0x0A: return immediate(Op::Slti, f, f.simm());
        case 0x0B: return immediate(Op::Sltiu, f, f.simm());
        case 0x0C: return immediate(Op::Andi, f, f.uimm());
        case 0x0D: return immediate(Op::Ori, f, f.uimm());
        case 0x0E: return immediate(Op::Xori, f, f.uimm());
        case 0x0F: {
            DecodedInsn d = immediate(Op::Lui, f, f.uimm() << 16);
            // immediate() put rs in the read set, but lui uses no source register; a nonzero rs
            // field would otherwise look like a dependency.
            d.reads = 0;
            return d;
        }
        case 0x10: return cop0(f);
        // clang-format off
        case 0x11: case 0x12: case 0x13: return unusable(f, f.opcode() - 0x10);
        // clang-format on
        case 0x20: return memory(Op::Lb, f, true);
        case 0x21: return memory(Op::Lh, f, true);
        case 0x22: return memory(Op::Lwl, f, true);
        case 0x23: return memory(Op::Lw, f, true);
        case 0x24: return memory(Op::Lbu, f, true);
        case 0x25: return memory(Op::Lhu, f, true);
        case 0x26: return memory(Op::Lwr, f, true);
        case 0x28: return memory(Op::Sb, f, false);
        case 0x29: return memory(Op::Sh, f, false);
        case 0x2A: return memory(Op::Swl, f, false);
        case 0x2B: return memory(Op::Sw, f, false);
        case 0x2E: return memory(Op::Swr, f, false);
        case 0x30: {  // lwc0: rt names a CP0 register, not a GPR
            // Passing false keeps dst at the sink, so no general register is written; the read set
            // is then cut down to the base register.
            DecodedInsn d = memory(Op::Lwc0, f, false);
            d.reads = bit(f.rs());
            return d;
        }
        case 0x38: {  // swc0
            // As for lwc0, rt is dropped from the read set that memory() built for a store.
            DecodedInsn d = memory(Op::Swc0, f, false);
            d.reads = bit(f.rs());
            return d;
        }
        // clang-format off
        case 0x31: case 0x32: case 0x33: return unusable(f, f.opcode() - 0x30);
        case 0x39: case 0x3A: case 0x3B: return unusable(f, f.opcode() - 0x38);
        // clang-format on
        default: return reserved(f);  // beql & co., SPECIAL2, 64-bit and MIPS II+ memory ops
    }
}

}  // namespace boardsim
