// The instructions of an `objdump -d -z` listing: address, encoding and the
// disassembler's text (kept for reports only), with the enclosing symbol.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::isa {

struct ListedInsn {
    uint32_t address = 0;
    uint32_t word = 0;
    std::string text;  // e.g. "lw\tv0,4(v1)"
    std::string symbol;  // e.g. "uart0_put+0x4"; empty before the first label
};

// Lines that are not one whole instruction word (headers, labels, blank
// lines, partial words at the end of a section) are skipped.
std::vector<ListedInsn> parse_objdump_listing(std::string_view listing);

}  // namespace boardsim::isa
