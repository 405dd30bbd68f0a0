// What an ALU instruction that cannot trap makes of its operands, and
// where a branch goes, for the code that works values out outside the
// interpreter: the translator folding known values and the wait-loop trial.
#pragma once
#include <cstdint>

#include "cpu/decoded_insn.h"

namespace boardsim {

// v = the result of d with rs holding s and rt holding t (for the
// immediate forms, d.imm as decoded; for the shifts by a constant, d.sa);
// false when d is not such an instruction.
inline bool alu_value(const DecodedInsn& d, uint32_t s, uint32_t t, uint32_t& v) {
    switch (d.op) {
        case Op::Sll: v = t << d.sa; return true;
        case Op::Srl: v = t >> d.sa; return true;
        case Op::Sra: v = uint32_t(int32_t(t) >> d.sa); return true;
        case Op::Sllv: v = t << (s & 31); return true;
        case Op::Srlv: v = t >> (s & 31); return true;
        case Op::Srav: v = uint32_t(int32_t(t) >> (s & 31)); return true;
        case Op::Addu: v = s + t; return true;
        case Op::Subu: v = s - t; return true;
        case Op::And: v = s & t; return true;
        case Op::Or: v = s | t; return true;
        case Op::Xor: v = s ^ t; return true;
        case Op::Nor: v = ~(s | t); return true;
        case Op::Slt: v = int32_t(s) < int32_t(t); return true;
        case Op::Sltu: v = s < t; return true;
        case Op::Slti: v = int32_t(s) < int32_t(d.imm); return true;
        case Op::Sltiu: v = s < d.imm; return true;
        case Op::Addiu: v = s + d.imm; return true;
        case Op::Andi: v = s & d.imm; return true;
        case Op::Ori: v = s | d.imm; return true;
        case Op::Xori: v = s ^ d.imm; return true;
        case Op::Lui: v = d.imm; return true;
        default: return false;
    }
}

// For a branch or jump (branch targets absolute, as decode gives them):
// whether it goes to its target with rs holding s and rt holding t, the
// target (rs's value for jr and jalr), and whether it links ($ra, or rd
// for jalr, gets the word after its delay slot, taken or not). False when
// d is none.
inline bool branch_decision(const DecodedInsn& d, uint32_t s, uint32_t t, bool& taken, uint32_t& target, bool& links) {
    bool go = true;
    switch (d.op) {
        case Op::J:
        case Op::Jal:
        case Op::Jr:
        case Op::Jalr: break;
        case Op::Beq: go = s == t; break;
        case Op::Bne: go = s != t; break;
        case Op::Blez: go = int32_t(s) <= 0; break;
        case Op::Bgtz: go = int32_t(s) > 0; break;
        case Op::Bltz:
        case Op::Bltzal: go = int32_t(s) < 0; break;
        case Op::Bgez:
        case Op::Bgezal: go = int32_t(s) >= 0; break;
        default: return false;
    }
    taken = go;
    target = d.op == Op::Jr || d.op == Op::Jalr ? s : d.imm;
    links = d.op == Op::Jal || d.op == Op::Jalr || d.op == Op::Bltzal || d.op == Op::Bgezal;
    return true;
}

}  // namespace boardsim
