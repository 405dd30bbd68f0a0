// R3000 load delays: the instruction after a load (or mfc0) sees the old
// register; lwl/lwr merge into the load in flight; a write in the slot wins.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

// Every test starts with the same four words at kData and has the program copy a register into t1
// or t2 at a chosen distance from the load. Those copies record what the CPU let each instruction
// see, which the final t0 alone could not show.
class LoadDelayTest : public CpuFixture {
protected:
    void SetUp() override { place(kData, {0x11111111u, 0x22222222u, 0x33445566u, 0x778899AAu}); }
    void run_with_data(const std::vector<uint32_t>& code) {
        load_program(code);
        cpu.set_gpr(s0, kData);
        cpu.set_gpr(t0, 0xAAAAu);  // the "old" value
        // A fatal assertion inside a helper leaves only the helper, so the caller's own
        // expectations still run after a failure here.
        ASSERT_EQ(run(), StopReason::Halted);
    }
};

TEST_F(LoadDelayTest, SlotSeesOldValueAndTheNextSeesNew) {
    run_with_data({lw(t0, 0, s0), or_(t1, t0, zero), or_(t2, t0, zero)});
    expect_completed();
    EXPECT_EQ(cpu.gpr(t1), 0xAAAAu);
    EXPECT_EQ(cpu.gpr(t2), 0x11111111u);
}

TEST_F(LoadDelayTest, EveryLoadKindIsDelayed) {
    // The offsets are picked so that no result can equal the old 0xAAAA. The lwl at 8 and the lwr
    // at 11 each take the whole word 0x33445566, leaving none of the old bytes.
    for (uint32_t load : {lb(t0, 0, s0), lbu(t0, 1, s0), lh(t0, 2, s0), lhu(t0, 0, s0), lw(t0, 4, s0), lwl(t0, 8, s0),
                          lwr(t0, 11, s0)}) {
        run_with_data({load, or_(t1, t0, zero)});
        EXPECT_EQ(cpu.gpr(t1), 0xAAAAu) << std::hex << load;
        EXPECT_NE(cpu.gpr(t0), 0xAAAAu) << std::hex << load;
    }
}

TEST_F(LoadDelayTest, WriteInTheSlotWins) {
    // If the load landed after the addiu, t1 would read 0x11111111 instead of 7.
    run_with_data({lw(t0, 0, s0), addiu(t0, zero, 7), or_(t1, t0, zero)});
    EXPECT_EQ(cpu.gpr(t0), 7u);
    EXPECT_EQ(cpu.gpr(t1), 7u);
}

TEST_F(LoadDelayTest, SecondLoadOfTheSameRegisterWins) {
    run_with_data({lw(t0, 0, s0), lw(t0, 4, s0), or_(t1, t0, zero), or_(t2, t0, zero)});
    EXPECT_EQ(cpu.gpr(t1), 0x11111111u) << "the first load landed while the second was in flight";
    EXPECT_EQ(cpu.gpr(t2), 0x22222222u);
}

TEST_F(LoadDelayTest, LwlLwrPairMergesInFlight) {
    // The unaligned word at kData + 9: bytes 44 55 66 77.
    run_with_data({lwl(t0, 9, s0), lwr(t0, 12, s0), or_(t1, t0, zero), or_(t2, t0, zero)});
    // lwl at offset 1 of its word supplies 44 55 66 and keeps the low byte AA of 0x0000AAAA. lwr
    // then replaces that byte with 77. Had lwr merged with the old register instead of the load in
    // flight, t2 would be 0x0000AA77.
    EXPECT_EQ(cpu.gpr(t1), 0x445566AAu) << "lwl's half has landed, lwr's is still in flight";
    EXPECT_EQ(cpu.gpr(t2), 0x44556677u);
    run_with_data({lwr(t0, 12, s0), lwl(t0, 9, s0), nop(), or_(t2, t0, zero)});
    EXPECT_EQ(cpu.gpr(t2), 0x44556677u) << "either order";
}

TEST_F(LoadDelayTest, Mfc0IsDelayed) {
    run_with_data({lui(t3, 0xBEEF), mtc0(t3, 31), mfc0(t0, 31), or_(t1, t0, zero), or_(t2, t0, zero)});
    EXPECT_EQ(cpu.gpr(t1), 0xAAAAu);
    EXPECT_EQ(cpu.gpr(t2), 0xBEEF0000u);
}

TEST_F(LoadDelayTest, LoadInABranchDelaySlotLandsAfterTheTarget) {
    // The branch counts from its delay slot, so b(3) goes to kCode + 4 + 12, the first or_. The
    // addiu is skipped, and the target instruction becomes the load's own delay slot.
    run_with_data({b(3), lw(t0, 0, s0), addiu(t3, zero, 1), nop(), or_(t1, t0, zero), or_(t2, t0, zero)});
    expect_completed();
    EXPECT_EQ(cpu.gpr(t3), 0u);
    EXPECT_EQ(cpu.gpr(t1), 0xAAAAu);
    EXPECT_EQ(cpu.gpr(t2), 0x11111111u);
}

TEST_F(LoadDelayTest, ExceptionInTheSlotLetsTheLoadComplete) {
    run_with_data({lw(t0, 0, s0), syscall()});
    expect_exception(kExcSys);
    // The saved PC is that of the syscall, the second instruction, yet the load before it must
    // still reach t0.
    EXPECT_EQ(cpu.cp0(14), kCode + 4);
    EXPECT_EQ(cpu.gpr(t0), 0x11111111u);
}

TEST_F(LoadDelayTest, SteppingKeepsTheDelay) {
    load_program({lw(t0, 0, s0), or_(t1, t0, zero), or_(t2, t0, zero)});
    cpu.set_gpr(s0, kData);
    cpu.set_gpr(t0, 0xAAAAu);
    // Each step() is a separate call, so the pending load has to be kept in the CPU between calls.
    for (int i = 0; i < 3; ++i) cpu.step();
    EXPECT_EQ(cpu.gpr(t1), 0xAAAAu);
    EXPECT_EQ(cpu.gpr(t2), 0x11111111u);
    EXPECT_EQ(cpu.instructions(), 3u);
    EXPECT_EQ(sched.now(), 3u);
}

TEST_F(LoadDelayTest, RunEndingBetweenLoadAndSlotResumesCorrectly) {
    load_program({lw(t0, 0, s0), or_(t1, t0, zero), or_(t2, t0, zero)});
    cpu.set_gpr(s0, kData);
    cpu.set_gpr(t0, 0xAAAAu);
    // The deadline of 1 stops the run right after the lw, with its value still in flight. The
    // second run must pick that up, or t1 would already see 0x11111111.
    EXPECT_EQ(cpu.run(1), StopReason::Deadline);
    EXPECT_EQ(sched.now(), 1u);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t1), 0xAAAAu);
    EXPECT_EQ(cpu.gpr(t2), 0x11111111u);
}

}  // namespace
}  // namespace boardsim
