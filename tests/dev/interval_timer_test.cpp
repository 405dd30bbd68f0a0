/*
 * Checks a timer that counts up at 50 MHz to its period, then sets a flag and restarts from zero,
 * holding its interrupt line up while the flag and the interrupt enable are both set. Tests
 * program it through its registers and then advance board time, which delivers the expiry as a
 * scheduler event at its own cycle. Several of them stop one cycle short of the expected expiry
 * and step once more, which pins the exact cycle.
 */
#include "dev/interval_timer.h"

#include <gtest/gtest.h>

#include "board_time.h"

namespace boardsim {
namespace {

constexpr unsigned kLine = 7;
// In timer ticks: 10'000'000 / 50 MHz = 0.2 s. It equals the number of CPU cycles only while the
// CPU also runs at 50 MHz.
constexpr uint32_t kPeriod200ms = 10'000'000;

// The time base is declared before the timer because members are built in that order and the
// timer's constructor takes the scheduler and the lines. start() zeroes the count before it writes
// the period, since a period below the current count elapses at once on a running timer.
struct TimerTest : ::testing::Test {
    test::BoardTime t;
    IntervalTimer timer{t.sched, t.irq, kLine, 50'000'000};

    uint32_t reg(uint32_t offset) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(timer.read(offset, 4, v));
        return v;
    }
    void set(uint32_t offset, uint32_t v) { EXPECT_TRUE(timer.write(offset, 4, v)); }
    // The firmware's start sequence.
    void start(uint32_t period, uint32_t control = IntervalTimer::kRun | IntervalTimer::kInterruptEnable) {
        set(IntervalTimer::kCount, 0);
        set(IntervalTimer::kPeriod, period);
        set(IntervalTimer::kControl, control);
    }
    bool line() const { return t.irq.level(kLine); }
};

TEST_F(TimerTest, TenMillionTicksElapseAfter200msOfA50MHzBoard) {
    // Starting at a cycle other than 0 shows that the count runs from the start of the timer, not
    // from the board's cycle 0.
    t.advance_to(1000);
    start(kPeriod200ms);
    t.advance_to(1000 + kPeriod200ms - 1);
    EXPECT_EQ(reg(IntervalTimer::kCount), kPeriod200ms - 1);
    EXPECT_EQ(reg(IntervalTimer::kFlag), 0u);
    EXPECT_FALSE(line());
    t.advance(1);
    EXPECT_EQ(reg(IntervalTimer::kFlag), 1u);
    EXPECT_TRUE(line());
    EXPECT_EQ(reg(IntervalTimer::kCount), 0u);  // restarted
    t.advance(1234);
    EXPECT_EQ(reg(IntervalTimer::kCount), 1234u);
}

TEST_F(TimerTest, CountsAtFiftyMegahertzWhateverTheCpuClock) {
    IntervalTimer slow_cpu(t.sched, t.irq, 6, 25'000'000);  // 2 ticks per cycle
    ASSERT_TRUE(slow_cpu.write(IntervalTimer::kPeriod, 4, kPeriod200ms));
    ASSERT_TRUE(slow_cpu.write(IntervalTimer::kControl, 4, 3));
    // 10'000'000 ticks take 5'000'000 cycles here. One cycle earlier the count is 2 short, not 1,
    // as it moves in steps of 2.
    t.advance_to(kPeriod200ms / 2 - 1);
    EXPECT_EQ(slow_cpu.count(), kPeriod200ms - 2);
    EXPECT_FALSE(slow_cpu.flag());
    t.advance(1);
    EXPECT_TRUE(slow_cpu.flag());
    EXPECT_TRUE(t.irq.level(6));
}

TEST_F(TimerTest, ExpiryFallsOnTheFirstCycleAfterTheLastTickWhenClocksDoNotDivide) {
    // At 30 MHz a CPU cycle is 5/3 timer ticks: tick 7 passes during cycle 5.
    IntervalTimer odd_cpu(t.sched, t.irq, 6, 30'000'000);
    ASSERT_TRUE(odd_cpu.write(IntervalTimer::kPeriod, 4, 7));
    ASSERT_TRUE(odd_cpu.write(IntervalTimer::kControl, 4, IntervalTimer::kRun));
    // 4 cycles are 6.67 ticks, of which 6 are whole. 5 cycles are 8.33, so the period of 7 ends
    // within the fifth cycle and the expiry shows at its end.
    t.advance_to(4);
    EXPECT_EQ(odd_cpu.count(), 6u);
    EXPECT_FALSE(odd_cpu.flag());
    t.advance_to(5);
    EXPECT_TRUE(odd_cpu.flag());
    EXPECT_EQ(odd_cpu.count(), 1u);  // tick 8 of the run, 1 past the restart
}

TEST_F(TimerTest, LineIsALevelUntilTheFlagIsAcknowledged) {
    start(100);
    t.advance(100);
    ASSERT_TRUE(line());
    set(IntervalTimer::kFlag, 0);  // writing 0 is not an acknowledgement
    EXPECT_TRUE(line());
    t.advance(100);  // a second expiry while unacknowledged keeps it up
    EXPECT_TRUE(line());
    // Both expiries are counted, yet they share one flag, so a single acknowledgement drops the
    // line.
    EXPECT_EQ(timer.expiries(), 2u);
    set(IntervalTimer::kFlag, 1);
    EXPECT_FALSE(line());
    EXPECT_EQ(reg(IntervalTimer::kFlag), 0u);
    // The acknowledgement does not restart the period: the second expiry was at cycle 200, so the
    // third is due at 300.
    t.advance(99);
    EXPECT_FALSE(line());
    t.advance(1);
    EXPECT_TRUE(line());
}

TEST_F(TimerTest, InterruptEnableGatesTheLineButNotTheFlag) {
    start(50, IntervalTimer::kRun);
    t.advance(50);
    EXPECT_EQ(reg(IntervalTimer::kFlag), 1u);
    EXPECT_FALSE(line());
    set(IntervalTimer::kControl, IntervalTimer::kRun | IntervalTimer::kInterruptEnable);
    // No time has passed since the enable was written: the line follows flag and enable together,
    // so a flag that is already set raises it without a new expiry.
    EXPECT_TRUE(line());
    set(IntervalTimer::kControl, IntervalTimer::kRun);
    EXPECT_FALSE(line());
    EXPECT_EQ(reg(IntervalTimer::kFlag), 1u);
}

TEST_F(TimerTest, StopFreezesTheCountAndRestartResumesFromIt) {
    start(1000);
    t.advance(300);
    set(IntervalTimer::kControl, 0);
    // Long enough for five periods, so an expiry left scheduled after the stop would set the flag.
    t.advance(5000);
    EXPECT_EQ(reg(IntervalTimer::kCount), 300u);
    EXPECT_FALSE(timer.flag());
    EXPECT_EQ(reg(IntervalTimer::kControl), 0u);
    set(IntervalTimer::kControl, 3);
    // 300 + 699 = 999, one tick short of the period.
    t.advance(699);
    EXPECT_FALSE(timer.flag());
    t.advance(1);
    EXPECT_TRUE(timer.flag());
}

TEST_F(TimerTest, CountWrittenWhileRunningMovesTheNextExpiry) {
    start(1000);
    t.advance(100);
    set(IntervalTimer::kCount, 900);
    // From 900 there are 100 ticks left to the period of 1000, where the old count of 100 would
    // have left 900.
    t.advance(99);
    EXPECT_FALSE(timer.flag());
    t.advance(1);
    EXPECT_TRUE(timer.flag());
}

TEST_F(TimerTest, PeriodBelowTheCurrentCountElapsesAtOnce) {
    start(1000);
    t.advance(600);
    set(IntervalTimer::kPeriod, 500);
    // The flag is up with no time advanced, so the expiry happens within the period write itself.
    // The count restarts at 0 and does not keep the 100 ticks by which it was over.
    EXPECT_TRUE(timer.flag());
    EXPECT_TRUE(line());
    EXPECT_EQ(reg(IntervalTimer::kCount), 0u);
    EXPECT_EQ(reg(IntervalTimer::kPeriod), 500u);
    set(IntervalTimer::kFlag, 1);
    t.advance(500);
    EXPECT_TRUE(timer.flag());
}

TEST_F(TimerTest, PeriodZeroRunsFreeAndNeverElapses) {
    start(0);
    t.advance(123'456);
    EXPECT_EQ(reg(IntervalTimer::kCount), 123'456u);
    EXPECT_FALSE(timer.flag());
    // With no expiry to wait for, nothing is scheduled; the count is still right, so it comes from
    // the elapsed cycles and not from events.
    EXPECT_FALSE(t.sched.has_events());
    set(IntervalTimer::kCount, 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 passes 2^32 by 0x10. The wrap is not an expiry, so the flag stays clear.
    t.advance(0x20);
    EXPECT_EQ(reg(IntervalTimer::kCount), 0x10u);  // wrapped
    EXPECT_FALSE(timer.flag());
}

TEST_F(TimerTest, OnlyItsFourRegistersAreDecoded) {
    uint32_t v = 0;
    for (uint32_t offset : {0x0Cu, 0x10u, 0x14u, IntervalTimer::kWindowSize})
        EXPECT_FALSE(timer.read(offset, 4, v)) << "offset " << offset;
    EXPECT_FALSE(timer.write(IntervalTimer::kControl, 1, 3));
    // The refused byte write of 3 did not set the run bit.
    EXPECT_FALSE(timer.running());
}

// The flag's store past the bus (the acknowledge) answers that the CPU need
// not look (Cpu::add_store_port): it never raises line 7 or moves the
// expiry, with the flag set or clear, the interrupt on or off, any value.
TEST_F(TimerTest, AFlagStoreNeverRaisesTheLineOrMovesTheExpiry) {
    // clang-format off
    struct Case { uint32_t control; bool elapsed; uint32_t value; };
    // clang-format on
    const Case cases[] = {
        {3, true, 1}, {3, true, 0}, {3, false, 1}, {1, true, 1}, {0, true, 1}, {3, true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.control << " elapsed " << c.elapsed << " value " << c.value);
        start(100, IntervalTimer::kRun | IntervalTimer::kInterruptEnable);
        // With a period of 100, 150 cycles leave one expiry behind and 50 ticks on the count; 50
        // cycles leave the flag clear and the expiry still ahead.
        t.advance(c.elapsed ? 150 : 50);
        set(IntervalTimer::kControl, c.control);
        // Taken after the control write, which may itself change the line and the deadline; only
        // the effect of the flag store is to be compared.
        const uint32_t lines = t.irq.cause_bits();
        const Cycle deadline = t.sched.deadline();
        EXPECT_FALSE(IntervalTimer::store_flag(&timer, c.value));
        // Masking with ~lines keeps just the bits that were 0 before, so a line that falls is
        // accepted.
        EXPECT_EQ(t.irq.cause_bits() & ~lines, 0u) << "a line rose";
        EXPECT_EQ(t.sched.deadline(), deadline);
        // Bit 0 alone decides: 0xFFFFFFFF acknowledges as 1 does, while 0 leaves an elapsed flag
        // set.
        EXPECT_EQ(reg(IntervalTimer::kFlag), c.elapsed && !(c.value & 1) ? 1u : 0u);
        set(IntervalTimer::kControl, 0);
        set(IntervalTimer::kFlag, 1);
    }
}

}  // namespace
}  // namespace boardsim
