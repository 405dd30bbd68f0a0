// Interrupts: masking by IM and IEc, the instruction they are taken
// before, delay slots, the software bits, and the return through rfe.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

constexpr uint32_t kIm7IEc = 0x00008001u;

class InterruptTest : public CpuFixture {
protected:
    std::vector<uint32_t> nops(size_t n) { return std::vector<uint32_t>(n, nop()); }
};

struct MaskCase {
    const char* name;
    uint32_t status;
    bool taken;
};

const MaskCase kMaskCases[] = {
    {"enabled", kIm7IEc, true},
    {"IEc clear", 0x00008000u, false},
    {"line masked", 0x00004001u, false},
    {"only the previous IE set", 0x00008004u, false},
    {"all lines enabled", 0x0000FF01u, true},
};

class MaskTest : public InterruptTest, public ::testing::WithParamInterface<MaskCase> {};

// The line is up before the run starts, so a taken interrupt leaves EPC at kCode. Both outcomes
// end Halted, so only the exception state and the pc tell them apart.
TEST_P(MaskTest, LineSevenIsTakenOnlyWhenEnabled) {
    const MaskCase& c = GetParam();
    load_program(nops(4));
    cpu.set_cp0(12, c.status);
    irq.raise(7);
    ASSERT_EQ(run(), StopReason::Halted);
    if (c.taken) {
        expect_exception(kExcInt);
        EXPECT_EQ(cpu.cp0(14), kCode) << c.name << ": before the first instruction";
        EXPECT_NE(cpu.cp0(13) & 0x8000u, 0u) << c.name << ": IP7 visible in Cause";
    } else {
        EXPECT_EQ(cpu.pc(), program_end_) << c.name;
        EXPECT_EQ(cpu.exceptions(kExcInt), 0u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MaskTest, ::testing::ValuesIn(kMaskCases));

TEST_F(InterruptTest, EventRaisingALineInterruptsAtThatCycle) {
    load_program(nops(20));
    cpu.set_cp0(12, kIm7IEc);
    // Each nop takes one cycle, so cycles 0 to 6 run indices 0 to 6 and the event at cycle 7 comes
    // before index 7, at kCode + 28.
    sched.schedule_at(7, [this] { irq.raise(7); });
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcInt);
    EXPECT_EQ(cpu.cp0(14), kCode + 7 * 4) << "seven instructions ran first";
    EXPECT_EQ(cpu.instructions(), 7u);
}

TEST_F(InterruptTest, BeforeADelaySlotPointsAtTheBranch) {
    // The branch is the 4th instruction (cycle 3); the line rises before its slot.
    load_program({nop(), nop(), nop(), b(2), nop(), nop(), nop()});
    cpu.set_cp0(12, kIm7IEc);
    sched.schedule_at(4, [this] { irq.raise(7); });
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcInt);
    // EPC is the branch at index 3, not the slot at index 4, and BD (bit 31 of Cause) marks this;
    // returning to the slot alone would lose the jump.
    EXPECT_EQ(cpu.cp0(14), kCode + 12);
    EXPECT_NE(cpu.cp0(13) & 0x80000000u, 0u);
}

TEST_F(InterruptTest, EnablingWithMtc0TakesAPendingLineAtTheNextInstruction) {
    load_program({ori(t0, zero, 0x8001), mtc0(t0, 12), addiu(t1, zero, 1), addiu(t2, zero, 1)});
    irq.raise(7);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcInt);
    // The mtc0 is at index 1, so EPC is index 2 and the addiu there has not run.
    EXPECT_EQ(cpu.cp0(14), kCode + 8);
    EXPECT_EQ(cpu.gpr(t1), 0u);
}

TEST_F(InterruptTest, SoftwareInterruptRoundTrip) {
    // Set IP0 through Cause; the handler clears it and returns with rfe.
    load_program({ori(t0, zero, 0x0101), mtc0(t0, 12), ori(t1, zero, 0x0100), mtc0(t1, 13), addiu(t2, zero, 5)});
    // The handler saves Cause in k1 before clearing IP0, which would otherwise interrupt again
    // once rfe restores IEc. The nop lets the mfc0 result land in k0 before jr reads it, and rfe
    // sits in the delay slot so that it runs before the return target.
    place(kExceptionVector, {mfc0(k1, 13), mtc0(zero, 13), mfc0(k0, 14), nop(), jr(k0), rfe()});
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.pc(), program_end_);
    EXPECT_EQ(cpu.exceptions(kExcInt), 1u);
    EXPECT_EQ(cpu.gpr(k1) & 0x7Cu, 0u) << "ExcCode Int";
    EXPECT_NE(cpu.gpr(k1) & 0x100u, 0u) << "IP0 seen by the handler";
    EXPECT_EQ(cpu.gpr(k0), kCode + 16) << "EPC: the instruction after the mtc0";
    EXPECT_EQ(cpu.gpr(t2), 5u);
    EXPECT_EQ(cpu.cp0(12) & 1u, 1u) << "IEc restored";
}

TEST_F(InterruptTest, HardwareBitsOfCauseIgnoreWrites) {
    load_program({lui(t0, 0xFFFF), ori(t0, t0, 0xFFFF), mtc0(t0, 13), nop(), mfc0(t1, 13), nop()});
    ASSERT_EQ(run(), StopReason::Halted);
    // All ones are written, yet only bits 8 and 9 read back.
    EXPECT_EQ(cpu.gpr(t1), 0x300u) << "only IP0 and IP1 take writes";
}

// Nothing runs here: Cause bit 8 + 5 = 13 must follow the line both up and down, without latching.
TEST_F(InterruptTest, LevelFollowsTheLine) {
    load_program(nops(3));
    irq.raise(5);
    EXPECT_NE(cpu.cp0(13) & 0x2000u, 0u);
    irq.lower(5);
    EXPECT_EQ(cpu.cp0(13) & 0x2000u, 0u);
}

}  // namespace
}  // namespace boardsim
