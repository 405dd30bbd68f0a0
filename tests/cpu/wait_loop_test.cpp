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

struct LoopRun {
    LoopRun(const Case& c, bool translate, bool skip, Cycle limit) : board(translate, kClockCpuHz) {
        std::vector<uint32_t> code = prologue();
        code.insert(code.end(), c.loop.begin(), c.loop.end());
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
        for (Cycle limit : limits) {
            LoopRun plain(c, false, false, limit);
            ASSERT_EQ(plain.board.cpu.wait_loop_cycles_skipped(), 0u) << c.what;
            if (limit == kPastTheEnd) {
                ASSERT_EQ(plain.stop, StopReason::Breakpoint) << c.what << ": the wait did not end";
            }
            for (bool translate : {false, true}) {
                LoopRun skipping(c, translate, true, limit);
                const std::string d = engine_differences(plain.board, skipping.board, ram);
                EXPECT_EQ(d, "") << c.what << (translate ? ", translating" : "") << ", limit " << limit;
                EXPECT_EQ(plain.stop, skipping.stop) << c.what << ", limit " << limit;
                if (limit == kPastTheEnd) skipped += skipping.board.cpu.wait_loop_cycles_skipped();
            }
        }
        if (c.skipped) {
            // The wait is 15,000 cycles; both engines skip most of it.
            EXPECT_GT(skipped, 2 * 7'500u) << c.what << ": most of the wait ran";
        } else {
            EXPECT_EQ(skipped, 0u) << c.what << ": skipped";
        }
    }
}

}  // namespace
}  // namespace boardsim
