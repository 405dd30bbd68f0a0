// Branches and jumps: conditions, the delay slot that always runs, targets
// and link registers.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

// Checks branches and jumps by which marker registers a short program sets. The table covers the
// conditional branches: one shared test puts each in front of three marker instructions and reads
// back which of them ran and what ra holds. The remaining tests build small programs for a loop,
// calls and plain jumps, where the final registers show the path taken. Code placed away from the
// main program serves as the jump target.
struct BranchCase {
    const char* name;
    uint32_t insn;  // compares t0 (and t1), offset 2: skips one instruction when taken
    uint32_t a, b;
    bool taken;
    // Independent of taken: the and-link forms write ra whether or not they branch.
    bool links;
};

// Zero is the edge for the one-register tests: blez and bgez take it, bgtz and bltz do not.
const BranchCase kBranchCases[] = {
    {"beq equal", beq(t0, t1, 2), 5, 5, true, false},
    {"beq differ", beq(t0, t1, 2), 5, 6, false, false},
    {"bne differ", bne(t0, t1, 2), 5, 6, true, false},
    {"bne equal", bne(t0, t1, 2), 5, 5, false, false},
    {"blez zero", blez(t0, 2), 0, 0, true, false},
    {"blez negative", blez(t0, 2), 0x80000000u, 0, true, false},
    {"blez positive", blez(t0, 2), 1, 0, false, false},
    {"bgtz positive", bgtz(t0, 2), 1, 0, true, false},
    {"bgtz zero", bgtz(t0, 2), 0, 0, false, false},
    {"bltz negative", bltz(t0, 2), 0xFFFFFFFFu, 0, true, false},
    {"bltz zero", bltz(t0, 2), 0, 0, false, false},
    {"bgez zero", bgez(t0, 2), 0, 0, true, false},
    {"bgez negative", bgez(t0, 2), 0x80000000u, 0, false, false},
    {"bltzal taken", bltzal(t0, 2), 0xFFFFFFFFu, 0, true, true},
    {"bltzal links when not taken", bltzal(t0, 2), 1, 0, false, true},
    {"bgezal taken", bgezal(t0, 2), 0, 0, true, true},
    {"bgezal links when not taken", bgezal(t0, 2), 0xFFFFFFFFu, 0, false, true},
};

class BranchTest : public CpuFixture, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(BranchTest, RunsTheSlotAndSkipsWhenTaken) {
    const BranchCase& c = GetParam();
    // The offset counts words from the slot at kCode + 4, so 2 leads to kCode + 12, the write to
    // t5. A taken branch therefore misses only the write to t4.
    load_program({c.insn, addiu(t3, zero, 1), addiu(t4, zero, 1), addiu(t5, zero, 1)});
    cpu.set_gpr(t0, c.a);
    cpu.set_gpr(t1, c.b);
    // A marker value, so that a branch that must not link is seen to leave ra alone.
    cpu.set_gpr(ra, 0x1234);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t3), 1u) << c.name << ": the delay slot always runs";
    EXPECT_EQ(cpu.gpr(t4), c.taken ? 0u : 1u) << c.name;
    EXPECT_EQ(cpu.gpr(t5), 1u) << c.name;
    EXPECT_EQ(cpu.gpr(ra), c.links ? kCode + 8 : 0x1234u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, BranchTest, ::testing::ValuesIn(kBranchCases));

TEST_F(BranchTest, BackwardBranchLoops) {
    // t0 counts down from 5; the slot adds to t1 on every pass.
    ASSERT_EQ(run_program({addiu(t0, zero, 5), addiu(t0, t0, -1), bne(t0, zero, -2), addiu(t1, t1, 1)}),
              StopReason::Halted);
    expect_completed();
    // The offset -2 leads from the slot at kCode + 12 back to the decrement at kCode + 4. t0 goes
    // 4, 3, 2, 1, 0, and the slot also runs on the last pass, when the branch falls through, which
    // makes five additions.
    EXPECT_EQ(cpu.gpr(t1), 5u);
}

TEST_F(BranchTest, JumpAndLinkWritesReturnAddressBeforeTheSlot) {
    const uint32_t target = kCode + 0x100;
    // The first instruction copies ra before anything else can change it, and jr then returns
    // through the same register.
    place(target, {or_(t1, ra, zero), jr(ra), addiu(t2, zero, 9)});
    ASSERT_EQ(run_program({jal(target), or_(t0, ra, zero), addiu(t3, zero, 1)}), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t0), kCode + 8) << "the slot sees the link";
    EXPECT_EQ(cpu.gpr(t1), kCode + 8);
    EXPECT_EQ(cpu.gpr(t2), 9u) << "jr's slot ran";
    EXPECT_EQ(cpu.gpr(t3), 1u) << "returned past the slot";
}

TEST_F(BranchTest, JalrLinksIntoItsRegister) {
    const uint32_t target = kCode + 0x200;
    place(target, {jr(s1), nop()});
    // ori zero-extends its immediate, so the two halves of the address join without a correction
    // for bit 15. jalr is the third word, at kCode + 8, so its link past the slot is kCode + 16.
    load_program(
        {lui(t9, uint16_t(target >> 16)), ori(t9, t9, uint16_t(target)), jalr(s1, t9), nop(), addiu(t3, zero, 1)});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(s1), kCode + 16);
    EXPECT_EQ(cpu.gpr(t3), 1u);
    EXPECT_EQ(cpu.gpr(ra), 0u) << "jalr with rd other than ra leaves ra alone";
}

TEST_F(BranchTest, JumpStaysInTheCurrentRegion) {
    const uint32_t target = kCode + 0x300;
    // j holds only the low 28 bits of the address and takes the top four from the address of its
    // slot, so target and program must share one 256 MB region. The jump back lands on kCode + 12,
    // past the write to t1.
    place(target, {addiu(t0, zero, 3), j(kCode + 12), nop()});
    ASSERT_EQ(run_program({j(target), nop(), addiu(t1, zero, 1), addiu(t2, zero, 2)}), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t0), 3u);
    EXPECT_EQ(cpu.gpr(t1), 0u) << "skipped";
    EXPECT_EQ(cpu.gpr(t2), 2u);
}

}  // namespace
}  // namespace boardsim
