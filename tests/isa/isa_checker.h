// Checks a disassembled image for what the board's R3000 cannot run:
// - instructions outside MIPS I (and those MIPS I ones the board lacks:
//   FPU, coprocessors 2/3, TLB),
// - a read of a register by the instruction right after the load (or mfc0)
//   that writes it: the R3000 has no load interlock. A load in a branch delay
//   slot is judged against every successor (fall-through and target); after
//   a jump through a register the successor is unknown, so any load there is
//   reported. lwl/lwr pairs on one register are the architected exception.
// - mult, multu, div, divu, mthi or mtlo within two instructions after
//   mfhi or mflo (the R3000 would clobber the value being read).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "objdump_listing.h"

namespace boardsim::isa {

struct Finding {
    uint32_t address = 0;  // the offending instruction
    std::string insn;  // its listing: "<symbol>: text"
    std::string problem;
};

std::vector<Finding> check_listing(const std::vector<ListedInsn>& listing);

}  // namespace boardsim::isa
