// The header check on `readelf -h -A` output: a board image passes, and each
// way an image can be built for another machine is named.
#include <gtest/gtest.h>

#include <string>

#include "image_header.h"

namespace boardsim::isa {
namespace {

// readelf's report on a runtime test image, trimmed to the lines it checks.
const std::string kBoardImage =
    "ELF Header:\n"
    "  Class:                             ELF32\n"
    "  Data:                              2's complement, big endian\n"
    "  Type:                              EXEC (Executable file)\n"
    "  Machine:                           MIPS R3000\n"
    "  Entry point address:               0x40000000\n"
    "  Flags:                             0x1001, noreorder, o32, mips1\n"
    "Attribute Section: gnu\n"
    "File Attributes\n"
    "  Tag_GNU_MIPS_ABI_FP: Soft float\n"
    "\n"
    "MIPS ABI Flags Version: 0\n"
    "\n"
    "ISA: MIPS1\n"
    "GPR size: 32\n"
    "FP ABI: Soft float\n"
    "ISA Extension: None\n";

std::string with(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ImageHeader, ABoardImagePasses) {
    EXPECT_TRUE(check_image_header(kBoardImage).empty());
    // Hand-written assembly leaves no GNU floating-point attribute.
    EXPECT_TRUE(check_image_header(with(kBoardImage, "  Tag_GNU_MIPS_ABI_FP: Soft float\n", "")).empty());
}

TEST(ImageHeader, EachForeignPropertyIsNamed) {
    struct Case {
        const char* from;
        const char* to;
        const char* named;  // a piece of the one expected problem
    };
    const Case kCases[] = {
        {"ELF32", "ELF64", "Class"},
        {"big endian", "little endian", "Data"},
        {"0x1001, noreorder, o32, mips1", "0x70001001, noreorder, o32, mips32r2", "not MIPS I"},
        {"0x1001, noreorder, o32, mips1", "0x1006, pic, cpic, o32, mips1", "position-independent"},
        {"0x1001, noreorder, o32, mips1", "0x0001, noreorder, mips1", "not o32"},
        {"ISA: MIPS1", "ISA: MIPS32r2", "ISA"},
        {"FP ABI: Soft float", "FP ABI: Hard float (double precision)", "FP ABI"},
        {"Tag_GNU_MIPS_ABI_FP: Soft float", "Tag_GNU_MIPS_ABI_FP: Hard float (double precision)",
         "Tag_GNU_MIPS_ABI_FP"},
        {"0x40000000", "0x400", "Entry point"},
        {"  Flags:                             0x1001, noreorder, o32, mips1\n", "", "Flags: missing"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.to);
        const auto problems = check_image_header(with(kBoardImage, c.from, c.to));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.named), std::string::npos) << problems[0];
    }
}

}  // namespace
}  // namespace boardsim::isa
