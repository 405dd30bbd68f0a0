// Hand encoding of the few MIPS I instructions the harness tests need, so a
// test can lay a tiny program into RAM without a cross toolchain.
#pragma once
#include <cstdint>

namespace boardsim::test::mips {

enum Reg : unsigned {
    zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    t0 = 8, t1 = 9, t2 = 10, s0 = 16, s1 = 17, sp = 29, ra = 31,
};

// Only imm is masked, so a negative offset cannot spill into rt; op must stay below 64 and the
// registers below 32.
constexpr uint32_t i_type(unsigned op, unsigned rs, unsigned rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
// Opcode and shift amount stay zero, so shifts by a constant cannot be built with this.
constexpr uint32_t r_type(unsigned rs, unsigned rt, unsigned rd, unsigned funct) {
    return rs << 21 | rt << 16 | rd << 11 | funct;
}

constexpr uint32_t nop() { return 0; }
// The CPU sign-extends this immediate but zero-extends that of ori, so lui followed by ori builds
// an address with no carry to correct.
constexpr uint32_t addiu(unsigned rt, unsigned rs, int16_t imm) { return i_type(0x09, rs, rt, static_cast<uint16_t>(imm)); }
constexpr uint32_t andi(unsigned rt, unsigned rs, uint16_t imm) { return i_type(0x0C, rs, rt, imm); }
constexpr uint32_t ori(unsigned rt, unsigned rs, uint16_t imm) { return i_type(0x0D, rs, rt, imm); }
constexpr uint32_t lui(unsigned rt, uint16_t imm) { return i_type(0x0F, 0, rt, imm); }
// Arguments follow assembler order, while the base register goes into the rs field.
constexpr uint32_t lw(unsigned rt, int16_t off, unsigned base) { return i_type(0x23, base, rt, static_cast<uint16_t>(off)); }
constexpr uint32_t lbu(unsigned rt, int16_t off, unsigned base) { return i_type(0x24, base, rt, static_cast<uint16_t>(off)); }
constexpr uint32_t sw(unsigned rt, int16_t off, unsigned base) { return i_type(0x2B, base, rt, static_cast<uint16_t>(off)); }
// Branch offsets count words from the delay slot.
constexpr uint32_t beq(unsigned rs, unsigned rt, int16_t words) { return i_type(0x04, rs, rt, static_cast<uint16_t>(words)); }
// With words = -1 the branch goes back to itself.
constexpr uint32_t bne(unsigned rs, unsigned rt, int16_t words) { return i_type(0x05, rs, rt, static_cast<uint16_t>(words)); }
// Takes a byte address and drops its top four bits, which the CPU fills in from the delay slot's
// address: 0x80001000 encodes as 0x08000400, and the jump stays within its 256 MB region.
constexpr uint32_t j(uint32_t target) { return 0x02u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t jr(unsigned rs) { return r_type(rs, 0, 0, 0x08); }
constexpr uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return r_type(rs, rt, rd, 0x21); }
// The general register rt is the source; the coprocessor register, in the rd field, is the
// destination.
constexpr uint32_t mtc0(unsigned rt, unsigned cp0) { return 0x10u << 26 | 0x04u << 21 | rt << 16 | cp0 << 11; }

}  // namespace boardsim::test::mips
