// Builds MIPS I instruction words, for tests that lay small programs into RAM
// without a cross toolchain.
#pragma once
#include <cstdint>

namespace boardsim::enc {

enum Reg : unsigned {
    // clang-format off
    zero, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
    // A name's position is its register number: s0 is 16, gp 28 and ra 31, so the order must not
    // change.
    s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra,
    // clang-format on
};

// The opcode field stays zero and funct picks the operation. addu(v0, a0, a1) gives rs 4, rt 5 and
// rd 2, which makes 0x00851021.
constexpr uint32_t rtype(unsigned funct, unsigned rs, unsigned rt, unsigned rd, unsigned sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask matters for branch, whose negative offsets arrive with the upper bits set. addiu(sp,
// sp, -8) becomes 0x27BDFFF8.
constexpr uint32_t itype(unsigned op, unsigned rs, unsigned rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
// Branch offset in instructions, relative to the delay slot.
constexpr uint32_t branch(unsigned op, unsigned rs, unsigned rt, int offset) {
    // Only the low 16 bits are kept, so the offset must lie within -32768 to 32767.
    return itype(op, rs, rt, uint32_t(offset));
}

constexpr uint32_t nop() { return 0; }
constexpr uint32_t sll(unsigned rd, unsigned rt, unsigned sa) { return rtype(0x00, 0, rt, rd, sa); }
constexpr uint32_t srl(unsigned rd, unsigned rt, unsigned sa) { return rtype(0x02, 0, rt, rd, sa); }
constexpr uint32_t sra(unsigned rd, unsigned rt, unsigned sa) { return rtype(0x03, 0, rt, rd, sa); }
constexpr uint32_t sllv(unsigned rd, unsigned rt, unsigned rs) { return rtype(0x04, rs, rt, rd); }
constexpr uint32_t srlv(unsigned rd, unsigned rt, unsigned rs) { return rtype(0x06, rs, rt, rd); }
constexpr uint32_t srav(unsigned rd, unsigned rt, unsigned rs) { return rtype(0x07, rs, rt, rd); }
constexpr uint32_t jr(unsigned rs) { return rtype(0x08, rs, 0, 0); }
constexpr uint32_t jalr(unsigned rd, unsigned rs) { return rtype(0x09, rs, 0, rd); }
constexpr uint32_t syscall() { return 0x0000000Cu; }
// Not named break, which is a C++ keyword.
constexpr uint32_t brk() { return 0x0000000Du; }
constexpr uint32_t mfhi(unsigned rd) { return rtype(0x10, 0, 0, rd); }
constexpr uint32_t mthi(unsigned rs) { return rtype(0x11, rs, 0, 0); }
constexpr uint32_t mflo(unsigned rd) { return rtype(0x12, 0, 0, rd); }
constexpr uint32_t mtlo(unsigned rs) { return rtype(0x13, rs, 0, 0); }
// Products and quotients go to HI and LO, so there is no rd; mfhi and mflo fetch them. Division
// leaves the quotient in LO and the remainder in HI.
constexpr uint32_t mult(unsigned rs, unsigned rt) { return rtype(0x18, rs, rt, 0); }
constexpr uint32_t multu(unsigned rs, unsigned rt) { return rtype(0x19, rs, rt, 0); }
constexpr uint32_t div(unsigned rs, unsigned rt) { return rtype(0x1A, rs, rt, 0); }
constexpr uint32_t divu(unsigned rs, unsigned rt) { return rtype(0x1B, rs, rt, 0); }
// add, sub and addi trap on signed overflow; addu, subu and addiu compute the same bits without
// trapping.
constexpr uint32_t add(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x20, rs, rt, rd); }
constexpr uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x21, rs, rt, rd); }
constexpr uint32_t sub(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x22, rs, rt, rd); }
constexpr uint32_t subu(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x23, rs, rt, rd); }
// The underscore is needed because and, or and xor are operator tokens in C++.
constexpr uint32_t and_(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x24, rs, rt, rd); }
constexpr uint32_t or_(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x25, rs, rt, rd); }
constexpr uint32_t xor_(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x26, rs, rt, rd); }
constexpr uint32_t nor(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x27, rs, rt, rd); }
constexpr uint32_t slt(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x2A, rs, rt, rd); }
constexpr uint32_t sltu(unsigned rd, unsigned rs, unsigned rt) { return rtype(0x2B, rs, rt, rd); }

// These four share opcode 1 and are told apart by the rt field, where 0x10 adds the link to ra.
constexpr uint32_t bltz(unsigned rs, int off) { return branch(0x01, rs, 0x00, off); }
constexpr uint32_t bgez(unsigned rs, int off) { return branch(0x01, rs, 0x01, off); }
constexpr uint32_t bltzal(unsigned rs, int off) { return branch(0x01, rs, 0x10, off); }
constexpr uint32_t bgezal(unsigned rs, int off) { return branch(0x01, rs, 0x11, off); }
// Only 26 bits of the word address fit; the top four address bits come from the delay slot's
// address, so the target must lie in the same 256 MiB region. For 0x40000080 the field is 0x20 and
// the word 0x08000020.
constexpr uint32_t j(uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t beq(unsigned rs, unsigned rt, int off) { return branch(0x04, rs, rt, off); }
constexpr uint32_t bne(unsigned rs, unsigned rt, int off) { return branch(0x05, rs, rt, off); }
constexpr uint32_t blez(unsigned rs, int off) { return branch(0x06, rs, 0, off); }
constexpr uint32_t bgtz(unsigned rs, int off) { return branch(0x07, rs, 0, off); }
constexpr uint32_t b(int off) { return beq(zero, zero, off); }
// One instruction back from the delay slot is the branch itself; the word is 0x1000FFFF.
constexpr uint32_t self_loop() { return b(-1); }  // b . (pair with a nop)

constexpr uint32_t addi(unsigned rt, unsigned rs, int16_t imm) { return itype(0x08, rs, rt, uint16_t(imm)); }
constexpr uint32_t addiu(unsigned rt, unsigned rs, int16_t imm) { return itype(0x09, rs, rt, uint16_t(imm)); }
constexpr uint32_t slti(unsigned rt, unsigned rs, int16_t imm) { return itype(0x0A, rs, rt, uint16_t(imm)); }
// The immediate is sign-extended before the unsigned compare, so -1 stands for 0xFFFFFFFF.
constexpr uint32_t sltiu(unsigned rt, unsigned rs, int16_t imm) { return itype(0x0B, rs, rt, uint16_t(imm)); }
constexpr uint32_t andi(unsigned rt, unsigned rs, uint16_t imm) { return itype(0x0C, rs, rt, imm); }
constexpr uint32_t ori(unsigned rt, unsigned rs, uint16_t imm) { return itype(0x0D, rs, rt, imm); }
constexpr uint32_t xori(unsigned rt, unsigned rs, uint16_t imm) { return itype(0x0E, rs, rt, imm); }
constexpr uint32_t lui(unsigned rt, uint16_t imm) { return itype(0x0F, 0, rt, imm); }

constexpr uint32_t lb(unsigned rt, int16_t off, unsigned base) { return itype(0x20, base, rt, uint16_t(off)); }
constexpr uint32_t lh(unsigned rt, int16_t off, unsigned base) { return itype(0x21, base, rt, uint16_t(off)); }
constexpr uint32_t lwl(unsigned rt, int16_t off, unsigned base) { return itype(0x22, base, rt, uint16_t(off)); }
constexpr uint32_t lw(unsigned rt, int16_t off, unsigned base) { return itype(0x23, base, rt, uint16_t(off)); }
constexpr uint32_t lbu(unsigned rt, int16_t off, unsigned base) { return itype(0x24, base, rt, uint16_t(off)); }
constexpr uint32_t lhu(unsigned rt, int16_t off, unsigned base) { return itype(0x25, base, rt, uint16_t(off)); }
constexpr uint32_t lwr(unsigned rt, int16_t off, unsigned base) { return itype(0x26, base, rt, uint16_t(off)); }
constexpr uint32_t sb(unsigned rt, int16_t off, unsigned base) { return itype(0x28, base, rt, uint16_t(off)); }
constexpr uint32_t sh(unsigned rt, int16_t off, unsigned base) { return itype(0x29, base, rt, uint16_t(off)); }
constexpr uint32_t swl(unsigned rt, int16_t off, unsigned base) { return itype(0x2A, base, rt, uint16_t(off)); }
constexpr uint32_t sw(unsigned rt, int16_t off, unsigned base) { return itype(0x2B, base, rt, uint16_t(off)); }
constexpr uint32_t swr(unsigned rt, int16_t off, unsigned base) { return itype(0x2E, base, rt, uint16_t(off)); }
// clang-format off
constexpr uint32_t lwc0(unsigned cop_reg, int16_t off, unsigned base) { return itype(0x30, base, cop_reg, uint16_t(off)); }
constexpr uint32_t swc0(unsigned cop_reg, int16_t off, unsigned base) { return itype(0x38, base, cop_reg, uint16_t(off)); }

// The rs field gives the direction, 0 to read and 4 to write, and cop_reg sits in the rd field. rt
// is the general register in both: mtc0(t0, 12) is 0x40886000 and writes t0 to Status.
constexpr uint32_t mfc0(unsigned rt, unsigned cop_reg) { return (0x10u << 26) | (0x00u << 21) | (rt << 16) | (cop_reg << 11); }
constexpr uint32_t mtc0(unsigned rt, unsigned cop_reg) { return (0x10u << 26) | (0x04u << 21) | (rt << 16) | (cop_reg << 11); }
// clang-format on
constexpr uint32_t cop0_op(unsigned funct) { return (0x10u << 26) | (1u << 25) | funct; }
// Restores the previous mode and interrupt-enable bits in Status but does not jump, so a handler
// pairs it with jr.
constexpr uint32_t rfe() { return cop0_op(0x10); }

}  // namespace boardsim::enc
