// An instruction as the interpreter keeps it after decoding: which handler
// runs it and its fields, extracted once.
#pragma once
#include <cstdint>

namespace boardsim {

// One handler per operation. Decode is the placeholder of a word not decoded
// yet (or written since); Nop covers every encoding without effect.
// BadFetch stands for a jump target outside RAM or misaligned: running it
// raises the fetch exception. Breakpoint marks a word with a breakpoint set,
// JitBlock the first word of a compiled block, WaitLoop the head of a loop
// that may only poll (wait_loop.cpp), NopRun the first of many zero words
// (RAM never loaded), run as a whole; the operation under a mark is kept in
// marked_op.
// clang-format off
#define BOARDSIM_CPU_OPS(X)                                                              \
    X(Decode) X(Nop) X(Reserved) X(CopUnusable)                                          \
    X(Sll) X(Srl) X(Sra) X(Sllv) X(Srlv) X(Srav) X(Jr) X(Jalr) X(Syscall) X(Break)       \
    X(Mfhi) X(Mthi) X(Mflo) X(Mtlo) X(Mult) X(Multu) X(Div) X(Divu)                      \
    X(Add) X(Addu) X(Sub) X(Subu) X(And) X(Or) X(Xor) X(Nor) X(Slt) X(Sltu)              \
    X(Bltz) X(Bgez) X(Bltzal) X(Bgezal) X(J) X(Jal) X(Beq) X(Bne) X(Blez) X(Bgtz)        \
    X(Addi) X(Addiu) X(Slti) X(Sltiu) X(Andi) X(Ori) X(Xori) X(Lui)                      \
    X(Mfc0) X(Mtc0) X(Rfe) X(CacheOp)                                                    \
    X(Lb) X(Lh) X(Lwl) X(Lw) X(Lbu) X(Lhu) X(Lwr) X(Sb) X(Sh) X(Swl) X(Sw) X(Swr)        \
    X(Lwc0) X(Swc0) X(BadFetch) X(Breakpoint) X(JitBlock) X(WaitLoop) X(NopRun)
// clang-format on

enum class Op : uint8_t {
#define BOARDSIM_OP_ENUM(name) name,
    BOARDSIM_CPU_OPS(BOARDSIM_OP_ENUM)
#undef BOARDSIM_OP_ENUM
        Count
};

// Register 32 is a sink: writes to $zero and "no pending load" go there, so
// the hot path never tests for register 0.
constexpr uint8_t kSinkReg = 32;
constexpr unsigned kRegFileSize = 33;

enum InsnFlags : uint8_t {
    kReadsHiLo = 1,  // mfhi, mflo
    kWritesHiLo = 2,  // mult, multu, div, divu, mthi, mtlo
    kSelfBranch = 4,  // a branch or jump whose target is its own address
    kPartialLoad = 8,  // lwl, lwr: merge with the register (or the load in flight)
    kFarTarget = 16,  // a branch or jump out of RAM: imm stays the absolute target
};

struct DecodedInsn {
    Op op;
    uint8_t rs;
    uint8_t rt;
    uint8_t dst;  // the GPR the instruction writes, kSinkReg if none or $zero
    uint8_t sa;  // shift amount
    uint8_t flags;  // InsnFlags
    Op marked_op;  // the operation under a Breakpoint, JitBlock or WaitLoop mark
    uint8_t wait_misses;  // a WaitLoop head: attempts in a row that skipped nothing
    // Sign- or zero-extended immediate as the operation wants it; the
    // absolute target for branches and jumps; the coprocessor number for
    // CopUnusable; the function for CacheOp; the CP0 register for mfc0/mtc0.
    uint32_t imm;
    uint32_t reads;  // bit n: reads GPR n (for the hazard checker)
};
static_assert(sizeof(DecodedInsn) == 16, "decoded instructions are packed for the cache");

// How code other than the interpreter (the translator's stores) marks a
// table of decoded entries stale, so that a word decodes afresh when next
// reached: word n's byte at first + (n << shift) takes the value op.
struct StaleMarks {
    uint8_t* first;
    uint8_t shift;
    uint8_t op;
};
inline StaleMarks stale_marks_of(DecodedInsn* table) {
    static_assert(sizeof(DecodedInsn) == 16 && sizeof(Op) == 1);
    return {reinterpret_cast<uint8_t*>(&table->op), 4, uint8_t(Op::Decode)};
}

// Decode the word found at address pc.
DecodedInsn decode(uint32_t word, uint32_t pc);

}  // namespace boardsim
