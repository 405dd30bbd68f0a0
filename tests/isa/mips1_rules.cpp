#include "mips1_rules.h"

#include <array>

namespace boardsim::isa {
namespace {

// Operand and behaviour flags of one encoding.
enum : uint32_t {
    kReadsRs = 1u << 0,
    kReadsRt = 1u << 1,
    kLoadsRt = 1u << 2,  // rt is written after the load delay
    kMergesRt = 1u << 3,  // lwl / lwr
    kReadsHiLo = 1u << 4,
    kWritesHiLo = 1u << 5,
    kBranch = 1u << 6,
    kJump = 1u << 7,
    kJumpRegister = 1u << 8,
    kForbidden = 1u << 9,
};

// Fields that must be zero in an encoding; a nonzero one makes it a later
// instruction (rotr, jr.hb, ...) or an invalid one.
constexpr uint32_t kRs = 0x1Fu << 21, kRt = 0x1Fu << 16, kRd = 0x1Fu << 11, kSa = 0x1Fu << 6;

struct Rule {
    uint32_t flags = kForbidden;
    uint32_t zero_fields = 0;
    std::string_view why_not = "reserved encoding";
};

constexpr Rule ok(uint32_t flags, uint32_t zero_fields = 0) { return {flags, zero_fields, {}}; }
constexpr Rule no(std::string_view why) { return {kForbidden, 0, why}; }

using Table = std::array<Rule, 64>;

constexpr std::string_view kFpu = "FPU instruction (the board has no FPU: soft-float only)";
constexpr std::string_view kNoCop = "coprocessor 2/3 instruction (not on this board)";
constexpr std::string_view kMips3 = "64-bit instruction (MIPS III)";
constexpr std::string_view kLikely = "branch-likely (MIPS II)";
constexpr std::string_view kTrap = "trap instruction (MIPS II)";

constexpr Table make_primary() {
    Table t{};
    t[0] = ok(0);  // SPECIAL: by function
    t[1] = ok(0);  // REGIMM: by rt
    t[2] = ok(kJump);
    t[3] = ok(kJump);
    t[4] = ok(kReadsRs | kReadsRt | kBranch);
    t[5] = ok(kReadsRs | kReadsRt | kBranch);
    t[6] = ok(kReadsRs | kBranch, kRt);
    t[7] = ok(kReadsRs | kBranch, kRt);
    for (unsigned op = 8; op <= 14; ++op) t[op] = ok(kReadsRs);  // addi .. xori
    t[15] = ok(0, kRs);  // lui
    t[16] = ok(0);  // COP0: by rs / function
    t[17] = no(kFpu);
    t[18] = no(kNoCop);
    t[19] = no(kNoCop);
    for (unsigned op = 20; op <= 23; ++op) t[op] = no(kLikely);
    for (unsigned op = 24; op <= 27; ++op) t[op] = no(kMips3);
    t[28] = no("SPECIAL2 instruction (MIPS32: mul, madd, msub, clz, clo)");
    t[29] = no("jalx (MIPS16)");
    t[31] = no("SPECIAL3 instruction (MIPS32r2: ext, ins, seb, seh, wsbh)");
    for (unsigned op = 32; op <= 37; ++op) t[op] = ok(kReadsRs | kLoadsRt);  // lb .. lhu
    t[34] = ok(kReadsRs | kReadsRt | kLoadsRt | kMergesRt);  // lwl
    t[38] = ok(kReadsRs | kReadsRt | kLoadsRt | kMergesRt);  // lwr
    t[39] = no(kMips3);  // lwu
    for (unsigned op : {40u, 41u, 42u, 43u, 46u}) t[op] = ok(kReadsRs | kReadsRt);  // stores
    t[44] = no(kMips3);
    t[45] = no(kMips3);
    t[47] = no("cache (MIPS III)");
    // LWC0 / SWC0 (later ISAs reuse the opcodes for ll / sc): a coprocessor 0
    // register, no general register written.
    t[48] = ok(kReadsRs);
    t[56] = ok(kReadsRs);
    t[49] = no(kFpu);
    t[57] = no(kFpu);
    t[50] = no(kNoCop);
    t[58] = no(kNoCop);
    t[51] = no("lwc3 / pref (coprocessor 3 is not on this board; pref is MIPS IV)");
    t[59] = no(kNoCop);
    t[52] = no(kMips3);
    t[60] = no(kMips3);
    t[53] = no(kFpu);
    t[61] = no(kFpu);
    t[54] = no(kNoCop);
    t[62] = no(kNoCop);
    t[55] = no(kMips3);
    t[63] = no(kMips3);
    return t;
}

constexpr Table make_special() {
    Table t{};
    t[0] = ok(kReadsRt, kRs);  // sll (rs = 0; sll $0,$0,n are nops)
    t[2] = ok(kReadsRt, kRs);  // srl (rs = 1 would be rotr)
    t[3] = ok(kReadsRt, kRs);  // sra
    t[4] = ok(kReadsRs | kReadsRt, kSa);  // sllv
    t[6] = ok(kReadsRs | kReadsRt, kSa);  // srlv (sa = 1 would be rotrv)
    t[7] = ok(kReadsRs | kReadsRt, kSa);  // srav
    t[8] = ok(kReadsRs | kJumpRegister, kRt | kRd | kSa);  // jr (sa != 0: jr.hb)
    t[9] = ok(kReadsRs | kJumpRegister, kRt | kSa);  // jalr
    t[12] = ok(0);  // syscall
    t[13] = ok(0);  // break
    t[16] = ok(kReadsHiLo, kRs | kRt | kSa);  // mfhi
    t[18] = ok(kReadsHiLo, kRs | kRt | kSa);  // mflo
    t[17] = ok(kReadsRs | kWritesHiLo, kRt | kRd | kSa);  // mthi
    t[19] = ok(kReadsRs | kWritesHiLo, kRt | kRd | kSa);  // mtlo
    for (unsigned f = 24; f <= 27; ++f) t[f] = ok(kReadsRs | kReadsRt | kWritesHiLo, kRd | kSa);
    for (unsigned f = 32; f <= 39; ++f) t[f] = ok(kReadsRs | kReadsRt, kSa);  // add .. nor
    t[42] = ok(kReadsRs | kReadsRt, kSa);  // slt
    t[43] = ok(kReadsRs | kReadsRt, kSa);  // sltu
    t[1] = no("movf / movt (MIPS IV)");
    t[10] = no("movz (MIPS IV)");
    t[11] = no("movn (MIPS IV)");
    t[15] = no("sync (MIPS II)");
    for (unsigned f : {20u, 22u, 23u}) t[f] = no(kMips3);
    for (unsigned f = 28; f <= 31; ++f) t[f] = no(kMips3);
    for (unsigned f = 44; f <= 47; ++f) t[f] = no(kMips3);
    for (unsigned f = 48; f <= 52; ++f) t[f] = no(kTrap);
    t[54] = no(kTrap);
    for (unsigned f = 56; f <= 63; ++f) t[f] = no(kMips3);
    return t;
}

constexpr Table kPrimary = make_primary();
constexpr Table kSpecial = make_special();

// REGIMM by rt: bltz, bgez, bltzal, bgezal are MIPS I.
Rule regimm_rule(unsigned rt) {
    switch (rt) {
            // clang-format off
    case 0: case 1: case 16: case 17: return ok(kReadsRs | kBranch);
    case 2: case 3: case 18: case 19: return no(kLikely);
    default: return (rt >= 8 && rt <= 14) ? no(kTrap) : no("reserved REGIMM encoding");
            // clang-format on
    }
}

// Coprocessor 0 as the R3000 of this board has it: mfc0, mtc0, rfe and the
// board's cache functions 0x20..0x23. No TLB, no CP0 control registers.
Rule cop0_rule(uint32_t word) {
    const unsigned rs = (word >> 21) & 0x1F;
    const unsigned function = word & 0x3F;
    constexpr uint32_t kLow11 = 0x7FF;
    if (rs == 0) return ok(kLoadsRt, kLow11);  // mfc0: the value arrives a cycle late
    if (rs == 4) return ok(kReadsRt, kLow11);  // mtc0
    if (rs < 16) return no("coprocessor 0 control / branch instruction (not on this board)");
    constexpr uint32_t kCoBody = 0x01FFFFC0;  // everything between CO and function
    if (function == 0x10) return ok(0, kCoBody);  // rfe
    if (function >= 0x20 && function <= 0x23) return ok(0, kCoBody);  // cache functions
    if (function == 0x18) return no("eret (MIPS III)");
    if (function == 0x01 || function == 0x02 || function == 0x06 || function == 0x08) {
        return no("TLB instruction (the board has no TLB)");
    }
    return no("reserved coprocessor 0 function");
}

}  // namespace

Mips1Insn decode_mips1(uint32_t word, uint32_t pc) {
    const unsigned op = word >> 26;
    const unsigned rs = (word >> 21) & 0x1F;
    const unsigned rt = (word >> 16) & 0x1F;
    Rule rule;
    switch (op) {
        case 0: rule = kSpecial[word & 0x3F]; break;
        case 1: rule = regimm_rule(rt); break;
        case 16: rule = cop0_rule(word); break;
        default: rule = kPrimary[op]; break;
    }

    Mips1Insn insn;
    if (rule.flags & kForbidden) {
        insn.why_not = rule.why_not;
        return insn;
    }
    if (word & rule.zero_fields) {
        insn.why_not = "nonzero reserved field (a later ISA's variant of this instruction)";
        return insn;
    }
    insn.allowed = true;
    const uint32_t f = rule.flags;
    if (f & kReadsRs) insn.reads |= 1u << rs;
    if (f & kReadsRt) insn.reads |= 1u << rt;
    insn.reads &= ~1u;  // $0 is a constant
    if ((f & kLoadsRt) && rt != 0) insn.delayed_write = static_cast<int>(rt);
    insn.partial_word_load = (f & kMergesRt) != 0;
    insn.reads_hilo = (f & kReadsHiLo) != 0;
    insn.writes_hilo = (f & kWritesHiLo) != 0;

    const uint32_t offset = static_cast<uint32_t>(static_cast<int16_t>(word & 0xFFFF)) << 2;
    if (f & kBranch) {
        // beq $x,$x and bgez/bgezal $0 cannot fall through.
        const bool always = (op == 4 && rs == rt) || (op == 1 && rs == 0 && (rt == 1 || rt == 17));
        insn.flow = always ? Flow::AlwaysBranch : Flow::Branch;
        insn.target = pc + 4 + offset;
    } else if (f & kJump) {
        insn.flow = Flow::Jump;
        insn.target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
    } else if (f & kJumpRegister) {
        insn.flow = Flow::JumpRegister;
    }
    return insn;
}

}  // namespace boardsim::isa
