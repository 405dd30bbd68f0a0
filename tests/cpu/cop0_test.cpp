// Coprocessor 0 registers as software sees them, LWC0/SWC0 and the cache
// functions.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

class Cop0Test : public CpuFixture {};

// One row writes `written` to CP0 register `reg` with mtc0; `read_back` is what a following mfc0
// must return. The two differ where the register drops bits or ignores the write.
struct WriteCase {
    const char* name;
    unsigned reg;
    uint32_t written;
    uint32_t read_back;
};

// Writing all ones shows the masks: Status comes back as 0xF05FFF3F, so bits 6, 7, 21 and 23 to 27
// stay zero, and Cause keeps only bits 8 and 9.
const WriteCase kWriteCases[] = {
    {"TR is free", 31, 0xCAFEF00Du, 0xCAFEF00Du},
    {"EPC takes writes", 14, 0x40001234u, 0x40001234u},
    {"PRId is read-only", 15, 0xFFFFFFFFu, Cpu::kPrid},
    {"BadVAddr is read-only to software", 8, 0x12345678u, 0},
    {"Status keeps its implemented bits", 12, 0xFFFFFFFFu, 0xF05FFF3Fu},
    {"Cause takes only IP0/IP1", 13, 0xFFFFFFFFu, 0x300u},
    {"unimplemented registers read zero", 3, 0xFFFFFFFFu, 0},
};

class Cop0WriteTest : public Cop0Test, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Cop0WriteTest, Mtc0ThenMfc0) {
    const WriteCase& c = GetParam();
    // lui and ori build the value from its halves, 0xCAFE then 0xF00D for the first row. The last
    // mtc0 clears Status again, so the all-ones row reaches the closing loop with interrupts
    // disabled.
    load_program({lui(t0, uint16_t(c.written >> 16)), ori(t0, t0, uint16_t(c.written)), mtc0(t0, c.reg), nop(),
                  mfc0(t1, c.reg), nop(), mtc0(zero, 12)});
    ASSERT_EQ(run(), StopReason::Halted);
    // The exception handler's loop halts too, so only the pc tells a finished program from a
    // trapped one.
    EXPECT_EQ(cpu.pc(), program_end_) << c.name;
    EXPECT_EQ(cpu.gpr(t1), c.read_back) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Cop0WriteTest, ::testing::ValuesIn(kWriteCases));

TEST_F(Cop0Test, Lwc0AndSwc0MoveTrThroughMemory) {
    place(kData, {0x13572468u, 0});
    // The first swc0 follows the lwc0 directly and must already store the new TR.
    load_program({lwc0(31, 0, s0), swc0(31, 4, s0), swc0(15, 8, s0), mfc0(t0, 31), nop()});
    // Must come after load_program, whose reset clears the general registers.
    cpu.set_gpr(s0, kData);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.cp0(31), 0x13572468u);
    EXPECT_EQ(bus.peek_word(kData + 4), 0x13572468u);
    EXPECT_EQ(bus.peek_word(kData + 8), Cpu::kPrid);
    EXPECT_EQ(cpu.gpr(t0), 0x13572468u);
}

TEST_F(Cop0Test, Lwc0IntoStatusEnablesAPendingInterrupt) {
    place(kData, {0x00008001u});
    load_program({lwc0(12, 0, s0), addiu(t0, zero, 1)});
    cpu.set_gpr(s0, kData);
    // The line is up before the program starts, but Status is zero after reset, so nothing is
    // taken until the lwc0 has run. EPC is then the addiu at kCode + 4.
    irq.raise(7);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcInt);
    EXPECT_EQ(cpu.cp0(14), kCode + 4);
}

TEST_F(Cop0Test, CacheFunctionsAreCounted) {
    load_program(
        {cop0_op(0x20), cop0_op(0x21), cop0_op(0x21), cop0_op(0x22), cop0_op(0x23), cop0_op(0x23), cop0_op(0x23)});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.cache_ops(0x20), 1u);
    EXPECT_EQ(cpu.cache_ops(0x21), 2u);
    EXPECT_EQ(cpu.cache_ops(0x22), 1u);
    EXPECT_EQ(cpu.cache_ops(0x23), 3u);
    EXPECT_EQ(cpu.cache_ops(0x24), 0u);
}

TEST_F(Cop0Test, ResetClearsStatusAndCause) {
    // Together with the Cause bits set next, this would be an enabled, pending software interrupt
    // at the first instruction if reset left it in place.
    cpu.set_cp0(12, 0x0000FF3Fu);
    cpu.set_cp0(13, 0x300u);
    cpu.reset(kCode);
    EXPECT_EQ(cpu.cp0(12), 0u);
    EXPECT_EQ(cpu.cp0(13), 0u);
    EXPECT_EQ(cpu.pc(), kCode);
}

TEST_F(Cop0Test, BreakpointStopsBeforeTheInstructionAndResumes) {
    load_program({addiu(t0, zero, 1), addiu(t1, zero, 2), addiu(t2, zero, 3)});
    cpu.add_breakpoint(kCode + 4);
    ASSERT_EQ(cpu.run(1000), StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 4);
    EXPECT_EQ(cpu.gpr(t0), 1u);
    EXPECT_EQ(cpu.gpr(t1), 0u);
    // Resuming has to run the instruction under the breakpoint, or the run would stop at kCode + 4
    // again without progress.
    ASSERT_EQ(cpu.run(1000), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t2), 3u);
}

TEST_F(Cop0Test, StepRunsTheInstructionUnderABreakpoint) {
    load_program({addiu(t0, zero, 1), addiu(t1, zero, 2)});
    cpu.add_breakpoint(kCode);
    cpu.add_breakpoint(kCode + 4);
    cpu.step();
    EXPECT_EQ(cpu.gpr(t0), 1u);
    // The step left the pc on the second breakpoint, which has not stopped a run yet, so this run
    // stops there before executing anything.
    EXPECT_EQ(cpu.run(1000), StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 4);
    cpu.remove_breakpoint(kCode + 4);
    EXPECT_EQ(cpu.run(1000), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t1), 2u);
}

// Breakpoints live in the decoded copy of their word: setting or clearing
// one must reach code that already ran, and a stop must keep the delay slot
// and the interrupt entry as they were.
TEST_F(Cop0Test, BreakpointOnCodeThatAlreadyRanStopsAndClearedDoesNot) {
    // Each instruction adds to its register instead of loading a constant, so running one twice
    // after a reset would show as 2.
    load_program({addiu(t0, t0, 1), addiu(t1, t1, 1), addiu(t2, t2, 1)});
    // This run comes before the breakpoint is set, so the words have already been executed when it
    // is added.
    ASSERT_EQ(run(), StopReason::Halted);
    cpu.reset(kCode);
    cpu.add_breakpoint(kCode + 4);
    ASSERT_EQ(run(), StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 4);
    EXPECT_EQ(cpu.gpr(t0), 1u);
    EXPECT_EQ(cpu.gpr(t1), 0u);
    cpu.remove_breakpoint(kCode + 4);
    cpu.reset(kCode);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t2), 1u);
    EXPECT_EQ(cpu.pc(), program_end_);
}

TEST_F(Cop0Test, BreakpointInADelaySlotResumesToTheBranchTarget) {
    // The branch offset counts from the slot: kCode + 4 + 2 * 4 is kCode + 12, the addiu to t2,
    // and the one to t1 is jumped over.
    load_program({b(2), addiu(t0, zero, 1), addiu(t1, zero, 1), addiu(t2, zero, 1)});
    cpu.add_breakpoint(kCode + 4);
    ASSERT_EQ(run(), StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 4);
    EXPECT_EQ(cpu.gpr(t0), 0u);
    // The branch itself ran before the stop, so its pending target must survive it; otherwise
    // execution would fall through into the addiu to t1.
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t0), 1u) << "the slot ran";
    EXPECT_EQ(cpu.gpr(t1), 0u) << "the branch was taken";
    EXPECT_EQ(cpu.gpr(t2), 1u);
    EXPECT_EQ(cpu.pc(), program_end_);
}

// Resuming from a breakpoint runs its instruction once; an interrupt taken
// first leads elsewhere, and the return from it meets the breakpoint again.
TEST_F(Cop0Test, InterruptTakenAtABreakpointReturnsToItAndStopsAgain) {
    load_program({ori(t0, zero, 0x0101), mtc0(t0, 12), nop(), addiu(t1, t1, 1)});
    // Replaces the spinning handler that load_program put at the vector, so it must come after it.
    // Cause is cleared first, since rfe enables interrupts again and a bit still set would
    // re-enter the handler.
    place(kExceptionVector, {mtc0(zero, 13), mfc0(k0, 14), nop(), jr(k0), rfe()});
    cpu.add_breakpoint(kCode + 12);
    ASSERT_EQ(run(), StopReason::Breakpoint);
    cpu.set_cp0(13, 0x100);  // software interrupt 0, enabled by the program
    // The interrupt is taken before the addiu, with EPC at kCode + 12. The handler returns there
    // and the breakpoint stops the run again, with t1 still zero.
    ASSERT_EQ(run(), StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), kCode + 12);
    EXPECT_EQ(cpu.exceptions(kExcInt), 1u);
    EXPECT_EQ(cpu.gpr(t1), 0u);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t1), 1u);
}

}  // namespace
}  // namespace boardsim
