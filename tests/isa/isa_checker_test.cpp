// The checker on small hand-made listings in objdump's format: every kind of
// forbidden instruction and hazard is caught at the right address, and the
// legal look-alikes pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "isa_checker.h"
#include "mips1_rules.h"
#include "objdump_listing.h"

namespace boardsim::isa {
namespace {

// The cases depend on this value: expected messages spell out addresses such as 0x40000004, and
// the jal word holds target index 4, which decodes to 0x40000010 only for code in the region
// starting at 0x40000000.
constexpr uint32_t kBase = 0x40000000;

struct Line {
    // Must be a multiple of 4 with no gaps where a hazard is meant to be seen, because the checker
    // finds neighbours by looking up the exact address 4 before or after.
    uint32_t offset;  // from kBase
    uint32_t word;
    // Shown in findings only. The verdict comes from word, so the two have to be kept in step by
    // hand.
    const char* text;
};

// Renders lines the way `objdump -d -z` prints them, under one label.
std::string listing_text(const std::vector<Line>& lines) {
    // These heading lines hold no instruction, and the parser has to pass over them for the
    // finding counts below to come out right.
    std::string out =
        "\nimage.elf:     file format elf32-tradbigmips\n\n\n"
        "Disassembly of section .text:\n\n";
    // An instruction line has 21 characters besides its text, which leaves room for 106 characters
    // of text. Anything longer would be cut and lose its newline.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%08x <code>:\n", kBase);
    out += buf;
    for (const Line& l : lines) {
        std::snprintf(buf, sizeof buf, "%8x:\t%08x \t%s\n", kBase + l.offset, l.word, l.text);
        out += buf;
    }
    return out;
}

// Goes through the text form on purpose of the path isa_check takes: render, parse, then check. A
// case can therefore fail in the parser as well as in the checker. The findings own their strings,
// so they outlive the temporary listing.
std::vector<Finding> check(const std::vector<Line>& lines) {
    return check_listing(parse_objdump_listing(listing_text(lines)));
}

// Puts all findings into one string for assertion messages, so a wrong count shows what was
// actually reported.
std::string describe(const std::vector<Finding>& findings) {
    std::string s;
    for (const auto& f : findings) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08x", f.address);
        s += std::string(address) + ": " + f.insn + ": " + f.problem + "\n";
    }
    return s;
}

// ---- the instruction set --------------------------------------------------

struct EncodingCase {
    uint32_t word;
    const char* text;
};

// The words are refused at different depths of the decoder. mul (0x70641002) fails on its primary
// opcode, 28. movn fails on its function number, 11, under opcode 0. bgezl (0x0443ffff) fails on
// rt = 3 under opcode 1. ror (0x00231102) shares function 2 with srl and fails only because rs is
// 1 where srl needs 0. jr.hb differs from jr in the same way, through a nonzero sa field.
const EncodingCase kForbidden[] = {
    // clang-format off
    {0x70641002, "mul v0,v1,a0"},    {0x70640000, "madd v1,a0"},
    {0x70640004, "msub v1,a0"},      {0x70621020, "clz v0,v1"},
    {0x70621021, "clo v0,v1"},       {0x0064100b, "movn v0,v1,a0"},
    {0x0064100a, "movz v0,v1,a0"},   {0x7c031420, "seb v0,v1"},
    {0x7c031620, "seh v0,v1"},       {0x7c621840, "ext v0,v1,0x1,0x4"},
    {0x7c622044, "ins v0,v1,0x1,0x4"}, {0x7c0310a0, "wsbh v0,v1"},
    {0x00231102, "ror v0,v1,0x4"},   {0x00831046, "rorv v0,v1,a0"},
    {0x0000000f, "sync"},            {0x5043ffff, "beql v0,v1,."},
    {0x5443ffff, "bnel v0,v1,."},    {0x0443ffff, "bgezl v0,."},
    {0x00430034, "teq v0,v1"},       {0x00430030, "tge v0,v1"},
    {0x044c0005, "teqi v0,5"},       {0x46020800, "add.s $f0,$f1,$f2"},
    {0xc4400000, "lwc1 $f0,0(v0)"},  {0x44020000, "mfc1 v0,$f0"},
    {0x42000018, "eret"},            {0xbc400000, "cache 0x0,0(v0)"},
    {0xcc400000, "pref 0x0,0(v0)"},  {0x03e00408, "jr.hb ra"},
    {0x42000002, "tlbwi"},           {0x0064102d, "daddu v0,v1,a0"},
    {0xdc620000, "ld v0,0(v1)"},     {0x9c620000, "lwu v0,0(v1)"},
    // clang-format on
};

TEST(Mips1Instructions, EveryLaterOrAbsentInstructionIsReported) {
    for (const auto& c : kForbidden) {
        SCOPED_TRACE(c.text);
        // Asking the decoder directly separates a wrong rule table from a fault in parsing or
        // reporting, which the rest of the loop covers.
        EXPECT_FALSE(decode_mips1(c.word, kBase).allowed);
        const auto findings = check({{0, c.word, c.text}});
        // Exactly one, because run() skips the hazard checks for an instruction that is not
        // allowed.
        ASSERT_EQ(findings.size(), 1u) << describe(findings);
        EXPECT_EQ(findings[0].address, kBase);
        EXPECT_NE(findings[0].problem.find("not MIPS I"), std::string::npos) << findings[0].problem;
        // The insn string starts with the symbol, as in "<code> sync", so the text is searched
        // for, not compared whole.
        EXPECT_NE(findings[0].insn.find(c.text), std::string::npos) << findings[0].insn;
    }
}

// Encodings that a disassembler may show as a later instruction, or that
// sit next to forbidden ones in the opcode map.
const EncodingCase kLegal[] = {
    {0xc0620000, "ll v0,0(v1)"},  // LWC0
    {0xe0620000, "sc v0,0(v1)"},  // SWC0
    {0x00031102, "srl v0,v1,0x4"},  // rotr's neighbour
    {0x00831006, "srlv v0,v1,a0"},  // rotrv's neighbour
    {0x000000c0, "ehb"},  // sll $0,$0,3: a nop on the R3000
    {0x03e00008, "jr ra"},  // jr without a hazard barrier
    {0x0320f809, "jalr t9"},       {0x42000010, "rfe"},
    {0x42000021, "c0 0x21"},  // the board's cache function 0x21
    {0x40026000, "mfc0 v0,c0_sr"}, {0x40826000, "mtc0 v0,c0_sr"},
    {0x0490ffff, "bltzal a0,."},   {0x0481ffff, "bgez a0,."},
    {0x00850018, "mult a0,a1"},    {0x0085001b, "divu zero,a0,a1"},
    {0x00800011, "mthi a0"},       {0x0000000c, "syscall"},
    {0x0000000d, "break"},         {0x00000000, "nop"},
};

TEST(Mips1Instructions, LegalLookAlikesPass) {
    for (const auto& c : kLegal) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(decode_mips1(c.word, kBase).allowed);
        // Each word stands alone in its listing. mfc0 has a delayed write, but with no instruction
        // at the next address there is nothing to report, so this judges the encoding only.
        const auto findings = check({{0, c.word, c.text}});
        EXPECT_TRUE(findings.empty()) << describe(findings);
    }
}

// ---- hazards ----------------------------------------------------------------

struct HazardCase {
    // Passed to SCOPED_TRACE, so it identifies the case in a failure.
    const char* name;
    // Words are listed in address order from offset 0. Branch and jump words carry real
    // displacements, so inserting a line means encoding them again.
    std::vector<Line> code;
    // Expected findings: offset of the offending instruction and a piece of
    // the message; empty for code that is safe.
    std::vector<std::pair<uint32_t, const char*>> expected;
};

// Branch targets are the branch address + 4 + 4 times the signed low half. beq at 0x0 with 3
// reaches 0x10, and bnez at 0x10 with 0xfffc (-4) goes back to 0x4. The word 0x10000003 compares
// $0 with itself, so it counts as always taken and the use of v0 at 0x8 is no hazard. For HI/LO
// the window is two instructions: after mflo at 0x0 a divu at 0x8 is reported, while after mfhi at
// 0x0 a mult at 0xc passes.
const HazardCase kHazardCases[] = {
    {"load then use",
     {{0, 0x8c820000, "lw v0,0(a0)"}, {4, 0x00421821, "addu v1,v0,v0"}},
     {{4, "reads $2 in the load delay slot of 0x40000000"}}},
    {"load, nop, use", {{0, 0x8c820000, "lw v0,0(a0)"}, {4, 0, "nop"}, {8, 0x00421821, "addu v1,v0,v0"}}, {}},
    {"load then unrelated", {{0, 0x8c820000, "lw v0,0(a0)"}, {4, 0x00841821, "addu v1,a0,a0"}}, {}},
    {"load into $zero", {{0, 0x8c800000, "lw zero,0(a0)"}, {4, 0x00001821, "addu v1,zero,zero"}}, {}},
    {"store of the loaded value", {{0, 0x8c820000, "lw v0,0(a0)"}, {4, 0xaca20000, "sw v0,0(a1)"}}, {{4, "reads $2"}}},
    {"mfc0 then use",
     {{0, 0x40026000, "mfc0 v0,c0_sr"}, {4, 0x30430001, "andi v1,v0,0x1"}},
     {{4, "reads $2 in the load delay slot"}}},
    {"lwl/lwr pair on one register", {{0, 0x88820000, "lwl v0,0(a0)"}, {4, 0x98820003, "lwr v0,3(a0)"}}, {}},
    {"lwl/lwr on different registers", {{0, 0x88820000, "lwl v0,0(a0)"}, {4, 0x98830003, "lwr v1,3(a0)"}}, {}},
    {"lwr using the lwl result as base",
     {{0, 0x88820000, "lwl v0,0(a0)"}, {4, 0x98430003, "lwr v1,3(v0)"}},
     {{4, "reads $2"}}},
    {"lwl then ordinary use", {{0, 0x88820000, "lwl v0,0(a0)"}, {4, 0x00401821, "addu v1,v0,zero"}}, {{4, "reads $2"}}},
    {"load in a delay slot, used at the branch target",
     {{0x0, 0x10850003, "beq a0,a1,40000010"},
      {0x4, 0x8c820000, "lw v0,0(a0)"},
      {0x8, 0x00841821, "addu v1,a0,a0"},
      {0xc, 0, "nop"},
      {0x10, 0x00401821, "addu v1,v0,zero"}},
     {{0x10, "load delay slot of 0x40000004"}}},
    {"load in a delay slot, used on the fall-through",
     {{0x0, 0x14850003, "bne a0,a1,40000010"},
      {0x4, 0x8c820000, "lw v0,0(a0)"},
      {0x8, 0x00401821, "addu v1,v0,zero"},
      {0xc, 0, "nop"},
      {0x10, 0, "nop"}},
     {{0x8, "load delay slot of 0x40000004"}}},
    {"load in the delay slot of b: no fall-through",
     {{0x0, 0x10000003, "beq zero,zero,40000010"},
      {0x4, 0x8c820000, "lw v0,0(a0)"},
      {0x8, 0x00401821, "addu v1,v0,zero"},
      {0xc, 0, "nop"},
      {0x10, 0x00841821, "addu v1,a0,a0"}},
     {}},
    {"load in the delay slot of jal, used by the callee",
     {{0x0, 0x0c000004, "jal 40000010"},
      {0x4, 0x8fa40000, "lw a0,0(sp)"},
      {0x8, 0, "nop"},
      {0xc, 0, "nop"},
      {0x10, 0x00841821, "addu v1,a0,a0"}},
     {{0x10, "reads $4"}}},
    {"load in the delay slot of jr",
     {{0, 0x03e00008, "jr ra"}, {4, 0x8c820000, "lw v0,0(a0)"}},
     {{4, "jump through a register"}}},
    {"stack pop in the delay slot of jr", {{0, 0x03e00008, "jr ra"}, {4, 0x27bd0020, "addiu sp,sp,32"}}, {}},
    {"mflo then mult",
     {{0, 0x00001012, "mflo v0"}, {4, 0x00850018, "mult a0,a1"}},
     {{4, "within two instructions of 0x40000000"}}},
    {"mflo, nop, divu",
     {{0, 0x00001012, "mflo v0"}, {4, 0, "nop"}, {8, 0x0085001b, "divu zero,a0,a1"}},
     {{8, "writes HI/LO"}}},
    {"mfhi, two nops, mult",
     {{0, 0x00001010, "mfhi v0"}, {4, 0, "nop"}, {8, 0, "nop"}, {0xc, 0x00850018, "mult a0,a1"}},
     {}},
    {"mfhi, then mthi in a delay slot",
     {{0x0, 0x00001010, "mfhi v0"},
      {0x4, 0x14850002, "bne a0,a1,40000010"},
      {0x8, 0x00800011, "mthi a0"},
      {0xc, 0, "nop"},
      {0x10, 0, "nop"}},
     {{0x8, "writes HI/LO"}}},
    {"mflo in a delay slot, mult at the target",
     {{0x0, 0x10850003, "beq a0,a1,40000010"},
      {0x4, 0x00001012, "mflo v0"},
      {0x8, 0, "nop"},
      {0xc, 0, "nop"},
      {0x10, 0x00850018, "mult a0,a1"}},
     {{0x10, "within two instructions of 0x40000004"}}},
    {"compiler-style polling loop",
     {{0x0, 0x3c03a001, "lui v1,0xa001"},
      {0x4, 0x8c620004, "lw v0,4(v1)"},
      {0x8, 0, "nop"},
      {0xc, 0x30420001, "andi v0,v0,0x1"},
      {0x10, 0x1440fffc, "bnez v0,40000004"},
      {0x14, 0, "nop"}},
     {}},
};

TEST(Hazards, EachCaseIsJudgedOnEveryPath) {
    for (const auto& c : kHazardCases) {
        SCOPED_TRACE(c.name);
        const auto findings = check(c.code);
        // Has to stop the case on a mismatch, since the loop below uses the same index for both
        // vectors.
        ASSERT_EQ(findings.size(), c.expected.size()) << describe(findings);
        for (size_t i = 0; i < findings.size(); ++i) {
            // Compared in the order the checker reports, which follows the load or HI/LO read that
            // causes a finding, not the address of the offender. A case with several findings must
            // list them that way.
            EXPECT_EQ(findings[i].address, kBase + c.expected[i].first) << describe(findings);
            // Only a piece of the message is compared, so a case can name just the register, the
            // address or the kind of hazard it is about.
            EXPECT_NE(findings[i].problem.find(c.expected[i].second), std::string::npos) << describe(findings);
        }
    }
}

// ---- the listing ------------------------------------------------------------

TEST(ObjdumpListing, KeepsWholeWordsWithTheirSymbols) {
    // Two sections with a gap between them. Besides whole words, the text holds a "..." line and a
    // two-byte .short entry, neither of which is a 32-bit instruction.
    const std::string text =
        "\nimage.elf:     file format elf32-tradbigmips\n\n\n"
        "Disassembly of section .start:\n\n"
        "40000000 <_start>:\n"
        "40000000:\t3c1d7fff \tlui\tsp,0x7fff\n"
        "40000004:\t37bdeff0 \tori\tsp,sp,0xeff0\n"
        "\t...\n"
        "40000010:\t00 00    \t.short 0x0000\n"
        "\nDisassembly of section .text:\n\n"
        "400000d0 <_exit>:\n"
        "400000d0:\t40806000 \tmtc0\tzero,c0_sr\n";
    const auto listing = parse_objdump_listing(text);
    // Two words from .start and one from .text. The assertion also guards the indexing below.
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].address, 0x40000000u);
    EXPECT_EQ(listing[0].word, 0x3c1d7fffu);
    // The tab between mnemonic and operands is kept as objdump printed it.
    EXPECT_EQ(listing[0].text, "lui\tsp,0x7fff");
    EXPECT_EQ(listing[0].symbol, "_start");
    // Past its label, an instruction is named by label plus hex distance: 0x40000004 - 0x40000000
    // gives +0x4. At the label itself there is no suffix.
    EXPECT_EQ(listing[1].symbol, "_start+0x4");
    EXPECT_EQ(listing[1].word, 0x37bdeff0u);
    // Directly follows 0x40000004 in the result, which shows that nothing was stored for the
    // .short at 0x40000010.
    EXPECT_EQ(listing[2].address, 0x400000d0u);
    // A new label restarts the naming, so this is not an offset from _start.
    EXPECT_EQ(listing[2].symbol, "_exit");
}

}  // namespace
}  // namespace boardsim::isa
