// What the checker needs to know about one instruction word: whether the
// board's R3000 can execute it, which registers it reads, whether it writes
// a register only after a load delay, and where control goes next.
// Decided from the encoding alone, never from the disassembler's text.
#pragma once
#include <cstdint>
#include <string_view>

namespace boardsim::isa {

enum class Flow {
    Next,  // falls through to pc + 4
    Branch,  // conditional, pc-relative: delay slot, then target or pc + 8
    AlwaysBranch,  // a conditional encoding that is always taken (b, bal)
    Jump,  // j, jal: delay slot, then target
    JumpRegister,  // jr, jalr: delay slot, then a target unknown here
};

struct Mips1Insn {
    bool allowed = false;
    std::string_view why_not;  // set when !allowed
    uint32_t reads = 0;  // general registers read, bit n = $n ($0 never set)
    int delayed_write = -1;  // register a load or mfc0 writes one instruction late
    bool partial_word_load = false;  // lwl / lwr: merge into their target register
    bool reads_hilo = false;  // mfhi, mflo
    bool writes_hilo = false;  // mult, multu, div, divu, mthi, mtlo
    Flow flow = Flow::Next;
    uint32_t target = 0;  // Branch, AlwaysBranch, Jump
};

// `pc` is the word's address (for branch and jump targets).
Mips1Insn decode_mips1(uint32_t word, uint32_t pc);

}  // namespace boardsim::isa
