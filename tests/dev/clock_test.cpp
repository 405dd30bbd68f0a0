/*
 * Checks that the seconds and microseconds registers follow the scheduler's cycle count, and that
 * software can set them. The fixture's helpers make 32-bit accesses and fail the test if one is
 * refused. Time stands still until a test moves the board's cycle count, so several reads in a row
 * see the same instant.
 */
#include "dev/clock.h"

#include <gtest/gtest.h>

#include "board_time.h"

namespace boardsim {
namespace {

constexpr uint64_t kHz = 50'000'000;

struct ClockTest : ::testing::Test {
    test::BoardTime t;
    Clock clock{t.sched, kHz};

    uint32_t us() { return reg(Clock::kMicroseconds); }
    uint32_t s() { return reg(Clock::kSeconds); }
    uint32_t reg(uint32_t offset) {
        // A recognisable start value, so that a read which succeeds without filling v does not
        // pass for a time of 0.
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(clock.read(offset, 4, v));
        return v;
    }
    void set(uint32_t offset, uint32_t v) { EXPECT_TRUE(clock.write(offset, 4, v)); }
};

TEST_F(ClockTest, RegistersFollowTheCycleCount) {
    // clang-format off
    struct Case { Cycle cycle; uint32_t seconds; uint32_t micros; };
    // clang-format on
    const Case cases[] = {
        {0, 0, 0},          {49, 0, 0},  // under one microsecond
        {50, 0, 1},         {49'999'999, 0, 999'999},
        {50'000'000, 1, 0}, {3 * kHz + 25'000'050, 3, 500'001},
    };
    // One clock serves all cases, so their cycles ascend. Fractions are dropped: at 50 cycles per
    // microsecond, 25'000'050 cycles past second 3 give 500'001.
    for (const Case& c : cases) {
        t.advance_to(c.cycle);
        EXPECT_EQ(s(), c.seconds) << "cycle " << c.cycle;
        EXPECT_EQ(us(), c.micros) << "cycle " << c.cycle;
    }
}

TEST_F(ClockTest, StartValueAndOtherCpuClocks) {
    // Starts one microsecond short of a full second, so the first microsecond that passes must
    // carry.
    Clock fast(t.sched, 100'000'000, 1'700'000'000, 999'999);
    uint32_t v = 0;
    ASSERT_TRUE(fast.read(Clock::kSeconds, 4, v));
    EXPECT_EQ(v, 1'700'000'000u);
    t.advance_to(100);  // one microsecond at 100 MHz
    ASSERT_TRUE(fast.read(Clock::kSeconds, 4, v));
    EXPECT_EQ(v, 1'700'000'001u);
    ASSERT_TRUE(fast.read(Clock::kMicroseconds, 4, v));
    EXPECT_EQ(v, 0u);
}

TEST_F(ClockTest, MicrosecondsThenSecondsSetsTheTimeAndItKeepsRunning) {
    t.advance_to(7 * kHz + 123);
    set(Clock::kMicroseconds, 250'000);
    EXPECT_EQ(s(), 7u);  // seconds untouched by the microseconds write
    set(Clock::kSeconds, 1000);
    EXPECT_EQ(us(), 250'000u);
    EXPECT_EQ(s(), 1000u);
    t.advance(kHz / 2 + 50 * 3);  // half a second and three microseconds
    EXPECT_EQ(s(), 1000u);
    EXPECT_EQ(us(), 750'003u);
    // 750'003 + 250'000 microseconds is 3 past a full second.
    t.advance(kHz / 4);
    EXPECT_EQ(s(), 1001u);
    EXPECT_EQ(us(), 3u);
}

TEST_F(ClockTest, OversizedMicrosecondsCarryIntoSeconds) {
    t.advance_to(2 * kHz);
    set(Clock::kMicroseconds, 3'400'000);
    // 2 s + 3.4 s: the whole seconds are added to the running count, not substituted for it.
    EXPECT_EQ(s(), 5u);
    EXPECT_EQ(us(), 400'000u);
}

TEST_F(ClockTest, OnlyWordAccessesToTheTwoRegisters) {
    uint32_t v = 0;
    EXPECT_FALSE(clock.read(Clock::kSeconds, 2, v));
    EXPECT_FALSE(clock.write(Clock::kMicroseconds, 1, 5));
    EXPECT_FALSE(clock.read(Clock::kWindowSize, 4, v));
    // The refused write of 5 left the time alone.
    EXPECT_EQ(us(), 0u);
}

}  // namespace
}  // namespace boardsim
