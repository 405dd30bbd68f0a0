// A jump to itself with a nop in its slot: the board halts when no
// interrupt can come, and otherwise skips ahead to the next event with the
// same result as spinning through it.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

class HaltTest : public CpuFixture {
protected:
    struct Outcome {
        uint32_t epc;
        uint32_t cause;
        uint64_t instructions;
        Cycle cycle;
    };

    // Spins in a loop whose slot holds `slot` until line 7 rises at `when`.
    Outcome spin_until_interrupt(uint32_t slot, Cycle when) {
        sched = Scheduler{};
        irq.lower(7);
        load_program({ori(t0, zero, 0x8001), mtc0(t0, 12), b(-1), slot});
        sched.schedule_at(when, [this] { irq.raise(7); });
        EXPECT_EQ(run(), StopReason::Halted);
        return Outcome{cpu.cp0(14), cpu.cp0(13), cpu.instructions(), sched.now()};
    }
};

TEST_F(HaltTest, HaltsWhenInterruptsAreOff) {
    ASSERT_EQ(run_program({addiu(t0, zero, 1)}), StopReason::Halted);
    EXPECT_EQ(cpu.pc(), program_end_);
    EXPECT_EQ(sched.now(), 1u) << "the loop itself is not run";
    EXPECT_EQ(cpu.run(1'000'000), StopReason::Halted) << "and stays halted";
}

struct HaltCase {
    const char* name;
    uint32_t status;
    bool event_pending;
    bool halts;
};

const HaltCase kHaltCases[] = {
    {"IEc clear", 0x0000FF00u, true, true},
    {"no line enabled", 0x00000001u, true, true},
    {"hardware line enabled, no event can raise it", 0x00008001u, false, true},
    {"hardware line enabled, an event is pending", 0x00008001u, true, false},
};

class HaltCaseTest : public HaltTest, public ::testing::WithParamInterface<HaltCase> {};

TEST_P(HaltCaseTest, HaltsOnlyWithoutPossibleInterrupts) {
    const HaltCase& c = GetParam();
    load_program({});
    cpu.set_cp0(12, c.status);
    if (c.event_pending) sched.schedule_at(500, [] {});
    StopReason r = cpu.run(1000);
    EXPECT_EQ(r, c.halts ? StopReason::Halted : StopReason::Deadline) << c.name;
    if (!c.halts) {
        EXPECT_EQ(sched.now(), 500u) << c.name << ": skipped to the event";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HaltCaseTest, ::testing::ValuesIn(kHaltCases));

class IdleSkipTest : public HaltTest, public ::testing::WithParamInterface<Cycle> {};

TEST_P(IdleSkipTest, MatchesSpinning) {
    // addu $0,$0,$0 behaves as a nop but is not the idle pattern, so that
    // loop really runs; the nop loop is skipped. Both must agree.
    const Cycle when = GetParam();
    Outcome spun = spin_until_interrupt(addu(zero, zero, zero), when);
    Outcome skipped = spin_until_interrupt(nop(), when);
    EXPECT_EQ(skipped.epc, spun.epc);
    EXPECT_EQ(skipped.cause, spun.cause);
    EXPECT_EQ(skipped.instructions, spun.instructions);
    EXPECT_EQ(skipped.cycle, spun.cycle);
    EXPECT_EQ(spun.instructions, when);
    // The branch runs at even cycles, its slot at odd ones.
    EXPECT_EQ(spun.epc, kCode + 8);
    EXPECT_EQ((spun.cause & 0x80000000u) != 0, (when & 1) != 0);
}

INSTANTIATE_TEST_SUITE_P(EventCycles, IdleSkipTest, ::testing::Values(Cycle(1000), Cycle(1001), Cycle(250001)));

}  // namespace
}  // namespace boardsim
