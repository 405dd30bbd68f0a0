// Checks what `readelf -h -A` reports about an image against what the
// board runs: 32-bit big-endian MIPS, o32, MIPS I, soft-float, no PIC, and
// the entry at 0x40000000 (the board starts there whatever the ELF says).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::isa {

// One line per problem; empty when the header fits the board.
std::vector<std::string> check_image_header(std::string_view readelf_output);

}  // namespace boardsim::isa
