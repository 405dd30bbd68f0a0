// Bounds on values, for the wait-loop skipper's walk over a stretch of
// iterations whose device values change (wait_loop.cpp): for each
// operation, bounds that hold every result it can make of operands within
// the operands' bounds.
#pragma once
#include <algorithm>
#include <cstdint>

#include "cpu/alu.h"
#include "cpu/decoded_insn.h"

namespace boardsim {

// Bounds on a value over many iterations: every value it takes lies from
// least to greatest (unsigned). Each operation below gives bounds that hold
// every value the operation can make of operands within its operands'.
struct Bounds {
    uint32_t least, greatest;
    bool exact() const { return least == greatest; }
};
constexpr Bounds kAnyValue{0, 0xFFFFFFFFu};
inline Bounds exactly(uint32_t v) { return {v, v}; }

// The values of the integers from lo to hi taken modulo 2^32: in order
// only where no multiple of 2^32 falls after lo up to hi.
inline Bounds wrapped(int64_t lo, int64_t hi) {
    if ((lo >> 32) != (hi >> 32)) return kAnyValue;  // both floor(x / 2^32)
    return {uint32_t(lo), uint32_t(hi)};
}

// Signed bounds, where all the values have the same sign bit (in each half
// the unsigned order is the signed one).
inline bool signed_bounds(Bounds b, int32_t& lo, int32_t& hi) {
    if ((b.least ^ b.greatest) & 0x80000000u) return false;
    lo = int32_t(b.least);
    hi = int32_t(b.greatest);
    return true;
}
inline bool non_negative(Bounds b) { return b.greatest < 0x80000000u; }

// Whether a comparison comes out the same for all the values.
enum class Decided { No, Yes, Either };
inline Decided negate(Decided d) { return d == Decided::Either ? d : d == Decided::Yes ? Decided::No : Decided::Yes; }
inline Decided equal(Bounds a, Bounds b) {
    if (a.exact() && b.exact()) return a.least == b.least ? Decided::Yes : Decided::No;
    return a.greatest < b.least || b.greatest < a.least ? Decided::No : Decided::Either;
}
// a < b, signed or unsigned.
inline Decided below(Bounds a, Bounds b, bool is_signed) {
    int64_t a_lo = a.least, a_hi = a.greatest, b_lo = b.least, b_hi = b.greatest;
    if (is_signed) {
        int32_t l1, h1, l2, h2;
        if (!signed_bounds(a, l1, h1) || !signed_bounds(b, l2, h2)) return Decided::Either;
        a_lo = l1, a_hi = h1, b_lo = l2, b_hi = h2;
    }
    if (a_hi < b_lo) return Decided::Yes;
    if (a_lo >= b_hi) return Decided::No;
    return Decided::Either;
}
inline Bounds truth(Decided d) { return d == Decided::Either ? Bounds{0, 1} : exactly(d == Decided::Yes); }

// HI and LO of a product, unsigned (or signed with both factors
// non-negative, the same product): from the least to the greatest.
inline void multiply_bounds(Bounds a, Bounds b, bool is_signed, Bounds& hi, Bounds& lo) {
    hi = lo = kAnyValue;
    if (is_signed && !(non_negative(a) && non_negative(b))) return;
    const uint64_t p_lo = uint64_t(a.least) * b.least, p_hi = uint64_t(a.greatest) * b.greatest;
    hi = {uint32_t(p_lo >> 32), uint32_t(p_hi >> 32)};
    if ((p_lo >> 32) == (p_hi >> 32)) lo = {uint32_t(p_lo), uint32_t(p_hi)};
}

// HI (remainder) and LO (quotient) of a division by a divisor that is never
// 0, unsigned (or signed with both non-negative, the same division).
inline void divide_bounds(Bounds a, Bounds b, bool is_signed, Bounds& hi, Bounds& lo) {
    hi = lo = kAnyValue;
    if (b.least == 0 || (is_signed && !(non_negative(a) && non_negative(b)))) return;
    lo = {a.least / b.greatest, a.greatest / b.least};
    if (b.exact() && lo.exact()) {
        // One quotient q: the remainder is a - q * b, in order with a.
        const uint32_t taken = lo.least * b.least;
        hi = {a.least - taken, a.greatest - taken};
    } else {
        hi = {0, std::min(b.greatest - 1, a.greatest)};
    }
}

// The ALU instruction d on operands within s (rs) and t (rt), as alu_value
// computes it for exact ones; false for what alu_value does not compute (a
// trap may come of it).
inline bool alu_bounds(const DecodedInsn& d, Bounds s, Bounds t, Bounds& v) {
    const bool s_exact = s.exact() || !((d.reads >> d.rs) & 1), t_exact = t.exact() || !((d.reads >> d.rt) & 1);
    if (s_exact && t_exact) {
        uint32_t x = 0;
        if (!alu_value(d, s.least, t.least, x)) return false;
        v = exactly(x);
        return true;
    }
    // A shift: by d.sa, or by the low bits of an exact rs.
    unsigned sa = d.sa;
    if (d.op == Op::Sllv || d.op == Op::Srlv || d.op == Op::Srav) {
        if (!s_exact) {
            v = kAnyValue;
            return true;
        }
        sa = s.least & 31;
    }
    switch (d.op) {
        case Op::Addu: v = wrapped(int64_t(s.least) + t.least, int64_t(s.greatest) + t.greatest); return true;
        case Op::Addiu:
            v = wrapped(int64_t(s.least) + int32_t(d.imm), int64_t(s.greatest) + int32_t(d.imm));
            return true;
        case Op::Subu: v = wrapped(int64_t(s.least) - t.greatest, int64_t(s.greatest) - t.least); return true;
        case Op::Sll:
        case Op::Sllv: v = wrapped(int64_t(t.least) << sa, int64_t(t.greatest) << sa); return true;
        case Op::Srl:
        case Op::Srlv: v = {t.least >> sa, t.greatest >> sa}; return true;
        case Op::Sra:
        case Op::Srav: {
            int32_t lo = 0, hi = 0;
            v = signed_bounds(t, lo, hi) ? Bounds{uint32_t(lo >> sa), uint32_t(hi >> sa)} : kAnyValue;
            return true;
        }
        case Op::Sltu: v = truth(below(s, t, false)); return true;
        case Op::Sltiu: v = truth(below(s, exactly(d.imm), false)); return true;
        case Op::Slt: v = truth(below(s, t, true)); return true;
        case Op::Slti: v = truth(below(s, exactly(d.imm), true)); return true;
        case Op::And: v = {0, std::min(s.greatest, t.greatest)}; return true;
        case Op::Andi: v = {0, std::min(s.greatest, d.imm)}; return true;
        // clang-format off
        case Op::Or: case Op::Ori: case Op::Xor: case Op::Xori: case Op::Nor: v = kAnyValue; return true;
        // clang-format on
        default: return false;
    }
}

}  // namespace boardsim
