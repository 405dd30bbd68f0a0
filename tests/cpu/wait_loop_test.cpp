// Polls that store, on a bare board: run to a row of cycle limits (inside
// the wait, and after it), a board that skips wait loops must leave what a
// board that skips none leaves at each one: registers, cycle, RAM, the LED
// stores and every device read. Those whose iterations store only what
// memory already holds are skipped; the others are not.
#include <gtest/gtest.h>

#include "jit_board_pair.h"
#include "support/mips_encode.h"

namespace boardsim {
namespace {

using namespace enc;

constexpr uint32_t kCode = 0x40001000u;
constexpr uint32_t kData = 0x40008000u;
constexpr uint32_t kStack = 0x40009000u;
constexpr uint64_t kClockCpuHz = 50'000'000;  // 50 cycles a microsecond

// at: the LED word and, 8 bytes on, the clock's microseconds; s7: data;
// t2: the microsecond the wait ends at, 300 from the start.
std::vector<uint32_t> prologue() {
    return {
        lui(at, 0xA000), lui(s7, 0x4000), ori(s7, s7, 0x8000), lui(sp, 0x4000), ori(sp, sp, 0x9000),
        lw(t2, 8, at),   nop(),           addiu(t2, t2, 300),
    };
}

struct Case {
    const char* what;
    std::vector<uint32_t> loop;  // after the prologue; its last word is followed by the end
    bool skipped;
};

const Case kCases[] = {
    {"stores the clock's value each time round (the same value within a microsecond)",
     {lw(t0, 8, at), nop(), sw(t0, 16, s7), sltu(t1, t0, t2), bne(t1, zero, -5), nop()},
     true},
    {"stores a byte of the clock's value",
     {lw(t0, 8, at), nop(), sb(t0, 7, s7), sltu(t1, t0, t2), bne(t1, zero, -5), nop()},
     true},
    {"saves and restores a register on the stack around a call",
     {b(5), nop(),
      // the function: reads the clock, clobbers s0
      lw(t0, 8, at), lui(s0, 0x1234), jr(ra), sltu(t1, t0, t2),
      // the loop
      addiu(sp, sp, -8), sw(s0, 4, sp), sw(ra, 0, sp), jal(kCode + 4 * 10), nop(), lw(s0, 4, sp), addiu(sp, sp, 8),
      bne(t1, zero, -8), nop()},
     true},
    {"compares the clock without storing it (one stretch over changing values)",
     {lw(t0, 8, at), nop(), sltu(t1, t0, t2), bne(t1, zero, -4), nop()},
     true},
    {"compares the clock's hundreds of microseconds, the remainder left in HI",
     {lw(t0, 8, at), addiu(t3, zero, 100), divu(t0, t3), mflo(t4), sll(t5, t4, 6), sll(t6, t4, 5), addu(t5, t5, t6),
      sll(t6, t4, 2), addu(t5, t5, t6), sltu(t1, t5, t2), bne(t1, zero, -11), nop()},
     true},
    {"stores the clock's hundreds of microseconds each time round",
     {lw(t0, 8, at), addiu(t3, zero, 100), divu(t0, t3), mflo(t4), sw(t4, 16, s7), sltu(t1, t0, t2), bne(t1, zero, -7),
      nop()},
     true},
    {"stores a count that grows each time round",
     {lw(t0, 8, at), addiu(t3, t3, 1), sw(t3, 16, s7), sltu(t1, t0, t2), bne(t1, zero, -5), nop()},
     false},
    {"saves a register on the stack and does not restore it",
     {lw(t0, 8, at), addiu(sp, sp, -8), sw(s0, 4, sp), addiu(sp, sp, 8), addiu(s0, t0, 1), sltu(t1, t0, t2),
      bne(t1, zero, -7), nop()},
     false},
    {"stores the clock's value to the LED word (a device) each time round",
     {lw(t0, 8, at), nop(), sw(t0, 0, at), sltu(t1, t0, t2), bne(t1, zero, -5), nop()},
     false},
};

std::vector<uint32_t> program(const Case& c) {
    std::vector<uint32_t> code = prologue();
    code.insert(code.end(), c.loop.begin(), c.loop.end());
    return code;
}

// Without events, and with the timer's every 997 cycles.
constexpr uint32_t kTimerPeriods[] = {0, 997};

struct LoopRun {
    // timer_period: the timer runs with it (its interrupt off), so that its
    // events end the skips every so often; 0: the timer stays off.
    LoopRun(const Case& c, bool translate, bool skip, Cycle limit, uint32_t timer_period)
        : LoopRun(program(c), translate, skip, limit, timer_period) {}
    LoopRun(std::vector<uint32_t> code, bool translate, bool skip, Cycle limit, uint32_t timer_period)
        : board(translate, kClockCpuHz) {
        end = kCode + uint32_t(4 * code.size());
        code.push_back(b(-1));
        code.push_back(nop());
        board.place(kCode, code);
        board.place(kData, std::vector<uint32_t>(16, 0x5A5A5A5Au));
        board.place(kStack - 16, std::vector<uint32_t>(8, 0xA5A5A5A5u));
        board.cpu.reset(kCode);
        board.cpu.set_gpr(s0, 0x0BADF00Du);
        board.cpu.add_breakpoint(end);
        board.cpu.set_wait_loop_skipping(skip);
        if (timer_period) {
            board.bus.write(EngineBoard::kTimerBase + IntervalTimer::kPeriod, 4, timer_period);
            board.bus.write(EngineBoard::kTimerBase + IntervalTimer::kControl, 4, IntervalTimer::kRun);
        }
        stop = board.run(limit);
    }
    EngineBoard board;
    uint32_t end = 0;
    StopReason stop;
};

TEST(WaitLoop, PollsThatStoreEndEachRunAsIfEveryIterationRan) {
    const std::vector<RamRange> ram = {{kData, 64}, {kStack - 16, 32}};
    // A few limits spread over the wait, a run of consecutive ones that
    // falls at every word of some iteration, and one past the end.
    std::vector<Cycle> limits = {301, 9'050, 14'999};
    for (Cycle at = 7'770; at < 7'790; ++at) limits.push_back(at);
    constexpr Cycle kPastTheEnd = 100'000;
    limits.push_back(kPastTheEnd);
    for (const Case& c : kCases) {
        uint64_t skipped = 0;
        for (uint32_t period : kTimerPeriods)
            for (Cycle limit : limits) {
                LoopRun plain(c, false, false, limit, period);
                ASSERT_EQ(plain.board.cpu.wait_loop_cycles_skipped(), 0u) << c.what;
                if (limit == kPastTheEnd) {
                    ASSERT_EQ(plain.stop, StopReason::Breakpoint) << c.what << ": the wait did not end";
                }
                for (bool translate : {false, true}) {
                    LoopRun skipping(c, translate, true, limit, period);
                    const std::string d = engine_differences(plain.board, skipping.board, ram);
                    EXPECT_EQ(d, "") << c.what << (translate ? ", translating" : "") << ", limit " << limit
                                     << ", timer period " << period;
                    EXPECT_EQ(plain.stop, skipping.stop) << c.what << ", limit " << limit;
                    if (limit == kPastTheEnd) skipped += skipping.board.cpu.wait_loop_cycles_skipped();
                }
            }
        if (c.skipped) {
            // The wait is 15,000 cycles; both engines skip most of it, with
            // the timer's events and without.
            EXPECT_GT(skipped, 2 * std::size(kTimerPeriods) * 7'500u) << c.what << ": most of the wait ran";
        } else {
            EXPECT_EQ(skipped, 0u) << c.what << ": skipped";
        }
    }
}

// The firmware's sleep(2): times() in a loop, seconds * 1000 plus
// microseconds / 1000 against the target, started a millisecond before the
// second ends, so that the wait goes across it (the microseconds start
// again from 0 as the seconds count on).
std::vector<uint32_t> sleep_across_a_second() {
    return {
        lui(at, 0xA000),
        lui(t0, 0xF),
        ori(t0, t0, 0x3E58),
        sw(t0, 8, at),  // 999,000 microseconds
        // a0: the milliseconds now, and 2
        lw(v1, 12, at),
        lw(v0, 8, at),
        addiu(a1, zero, 1000),
        nop(),
        divu(v0, a1),
        sll(v0, v1, 5),
        subu(v0, v0, v1),
        sll(v0, v0, 2),
        addu(v0, v0, v1),
        sll(v0, v0, 3),
        mflo(v1),
        addu(v0, v0, v1),
        addiu(a0, v0, 2),
        lui(a3, 0xA000),
        addiu(a2, zero, 1000),
        // the wait, word for word
        lw(v1, 12, a3),
        lw(a1, 8, a3),
        sll(v0, v1, 5),
        bne(a2, zero, 2),
        divu(a1, a2),
        brk(),
        subu(v0, v0, v1),
        sll(v0, v0, 2),
        addu(v0, v0, v1),
        sll(v0, v0, 3),
        mflo(v1),
        addu(v0, v0, v1),
        sltu(v0, v0, a0),
        bne(v0, zero, -14),
        nop(),
    };
}

TEST(WaitLoop, SleepAcrossTheEndOfASecondEndsEachRunAsIfEveryIterationRan) {
    // Limits inside the first millisecond, about the end of the second (at
    // 50,000 cycles), in the last millisecond and past the end.
    std::vector<Cycle> limits = {301, 31'337, 99'990, 250'000};
    for (Cycle at = 49'990; at < 50'010; ++at) limits.push_back(at);
    for (uint32_t period : kTimerPeriods)
        for (Cycle limit : limits) {
            LoopRun plain(sleep_across_a_second(), false, false, limit, period);
            if (limit == 250'000) {
                ASSERT_EQ(plain.stop, StopReason::Breakpoint) << "the wait did not end";
            }
            for (bool translate : {false, true}) {
                LoopRun skipping(sleep_across_a_second(), translate, true, limit, period);
                const std::string d = engine_differences(plain.board, skipping.board, {});
                EXPECT_EQ(d, "") << (translate ? "translating" : "interpreting") << ", limit " << limit
                                 << ", timer period " << period;
                EXPECT_EQ(plain.stop, skipping.stop) << "limit " << limit;
                // The wait is about 100,000 cycles; nearly all of it is skipped.
                if (limit == 250'000) {
                    EXPECT_GT(skipping.board.cpu.wait_loop_cycles_skipped(), 95'000u);
                }
            }
        }
}

}  // namespace
}  // namespace boardsim
