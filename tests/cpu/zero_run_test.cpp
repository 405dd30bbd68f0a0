// Runs of zero words (RAM the firmware never loaded, a jump gone astray)
// run as many nops at once: the cycle, the pc and the instruction count are
// those of one nop after another, a breakpoint or an interrupt inside the
// run is met at its word, and a store into the run is seen. On a page that
// was never touched the run needs no RAM allocated for it.
#include <gtest/gtest.h>

#include "jit_board_pair.h"
#include "support/mips_encode.h"

namespace boardsim {
namespace {

using namespace enc;

constexpr uint32_t kStart = 0x40001000u;
constexpr uint32_t kZeros = 0x40100000u;  // the run starts here, in a page of its own
constexpr uint32_t kRunWords = 3 * Bus::kWordsPerPage + 123;  // over page boundaries

struct Case {
    const char* what;
    bool translate;
    bool zeros_written;  // the run's pages hold zeros written by the host (else never touched, fill 0)
};

class ZeroRun : public ::testing::TestWithParam<Case> {
protected:
    ZeroRun() : board(GetParam().translate) {
        board.bus.set_fill_pattern(0);
        board.place(kStart, {lui(t0, kZeros >> 16), jr(t0), nop()});
        if (GetParam().zeros_written) board.place(kZeros, std::vector<uint32_t>(kRunWords, 0));
        const uint32_t end = kZeros + 4 * kRunWords;
        board.place(end, {addiu(t1, zero, 7), b(-1), nop()});  // ends in a halt
        board.cpu.reset(kStart);
    }
    uint32_t end() const { return kZeros + 4 * kRunWords; }
    EngineBoard board;
};

TEST_P(ZeroRun, RunsAsOneNopAfterAnother) {
    EXPECT_EQ(board.run(kNever), StopReason::Halted);
    EXPECT_EQ(board.cpu.pc(), end() + 4);
    EXPECT_EQ(board.cpu.gpr(t1), 7u);
    EXPECT_EQ(board.cpu.instructions(), 3u + kRunWords + 1);
    EXPECT_EQ(board.sched.now(), 3u + kRunWords + 1);
    const bool allocated = board.bus.page_table()[(kZeros + 4 * 20000 - Bus::kRamBase) >> Bus::kPageBits] != nullptr;
    EXPECT_EQ(allocated, GetParam().zeros_written) << "a page the run only passed through";
}

TEST_P(ZeroRun, StopsAtALimitABreakpointAndAnInterruptInside) {
    // A limit in the middle, then on to a breakpoint further in.
    const Cycle limit = 3 + 30000;
    EXPECT_EQ(board.run(limit), StopReason::Deadline);
    EXPECT_EQ(board.cpu.pc(), kZeros + 4 * 30000);
    const uint32_t bp = kZeros + 4 * 40001;
    board.cpu.add_breakpoint(bp);
    EXPECT_EQ(board.run(kNever), StopReason::Breakpoint);
    EXPECT_EQ(board.cpu.pc(), bp);
    EXPECT_EQ(board.sched.now(), 3u + 40001);
    // The timer's interrupt is taken at the word it falls due before.
    board.cpu.clear_breakpoints();
    board.cpu.set_cp0(12, 0x8001);  // IM7, IEc
    board.place(kExceptionVector, {lui(t2, 0xA000), ori(t3, zero, 1), sw(t3, 0x1C, t2), mfc0(t4, 14), b(-1), nop()});
    board.timer.write(IntervalTimer::kControl, 4, 0);
    board.timer.write(IntervalTimer::kCount, 4, 0);
    board.timer.write(IntervalTimer::kPeriod, 4, 1000);
    board.timer.write(IntervalTimer::kControl, 4, IntervalTimer::kRun | IntervalTimer::kInterruptEnable);
    const Cycle start = board.sched.now();
    EXPECT_EQ(board.run(start + 5000), StopReason::Halted);  // in the handler, interrupts off
    EXPECT_EQ(board.cpu.exceptions(kExcInt), 1u);
    EXPECT_EQ(board.cpu.gpr(t4), bp + 4 * 1000) << "EPC: the word the interrupt came before";
}

TEST_P(ZeroRun, AStoreIntoTheRunIsSeen) {
    const uint32_t patched = kZeros + 4 * 20000;
    EXPECT_EQ(board.run(3 + 10000), StopReason::Deadline);
    board.place(patched, {addiu(t5, zero, 99)});
    EXPECT_EQ(board.run(kNever), StopReason::Halted);
    EXPECT_EQ(board.cpu.gpr(t5), 99u);
    EXPECT_EQ(board.cpu.instructions(), 3u + kRunWords + 1);
}

const Case kCases[] = {
    {"translating_untouched", true, false},
    {"interpreting_untouched", false, false},
    {"translating_written", true, true},
    {"interpreting_written", false, true},
};

INSTANTIATE_TEST_SUITE_P(Engines, ZeroRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace boardsim
