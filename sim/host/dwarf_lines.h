// The line table of an ELF image's DWARF (.debug_line, versions 2 to 5):
// which source line each instruction address came from. For the coverage
// report; an image without one, or with one this reader cannot follow,
// simply has no rows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

struct LineRow {
    uint32_t addr;
    std::string file;  // as the compiler named it, with its directory when relative
    uint32_t line;
};

// The rows of every sequence, by address; empty when the file has no line
// table or it is malformed (the reader stops at the first fault).
std::vector<LineRow> read_line_table(const std::string& elf_path);

// The same from the sections' bytes (big-endian, 32-bit addresses), for the tests.
std::vector<LineRow> parse_line_table(const std::string& debug_line, const std::string& line_str,
                                      const std::string& str);

}  // namespace boardsim
