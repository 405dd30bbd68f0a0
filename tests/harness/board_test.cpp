#include "board/board.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/mips_encode.h"

namespace boardsim {
namespace {

// Device registers answer whole-word accesses; the holes between and beyond
// device windows answer nothing, which the bus reports as a bus error.
TEST(BoardMap, DeviceRegistersAnswerAndEverythingElseIsABusError) {
    Board board;
    // clang-format off
    struct Case { uint32_t addr; bool answers; };
    // clang-format on
    const Case cases[] = {
        {0xA0000000, true},  {0xA0000004, true},  // LED word, direction
        {0xA0000008, true},  {0xA000000C, true},  // clock
        {0xA0000010, false}, {0xA0000014, false}, {0xA0000018, true},  {0xA000001C, true},
        {0xA0000020, true},  // timer
        {0xA0000024, false}, {0xA000002C, false}, {0xA0000030, true},  {0xA0000034, false},
        {0xA0010000, true},  {0xA0010004, true},  {0xA0010008, true},  // UART 0
        {0xA001000C, false}, {0xA00100FC, false}, {0xA0010100, true},  {0xA0010104, true},
        {0xA0010108, true},  // UART 1
        {0xA001010C, false}, {0x9FFFFFFC, false}, {0xA0020000, false}, {0xFFFFFFFC, false},
        {0x00000000, false}, {0x3FFFFFFC, false}, {0x80000000, false},
    };
    for (const Case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(board.bus().read(c.addr, 4, v), c.answers) << std::hex << c.addr;
    }
}

// The access log names the device and register of each access, also of one
// the device refuses.
TEST(BoardMap, TheAccessLogNamesDeviceAndRegister) {
    Board board;
    board.bus().enable_access_log(true);
    // clang-format off
    struct Case { uint32_t addr; unsigned size; bool write; const char* logged; };
    // clang-format on
    const Case cases[] = {
        {0xA0010004, 4, false, "read uart0.status = 0x00000000 at cycle 0"},
        {0xA0010004, 4, true, "bus error: write uart0.status = 0x00000001 at cycle 0"},
        {0xA001000C, 4, false, "bus error: read uart0+0x0c at cycle 0"},
        {0xA0030008, 1, true, "bus error: write byte display.cursor_column = 0x00000001 at cycle 0"},
        {0xA0000030, 4, true, "write timer.period = 0x00000001 at cycle 0"},
        {0xA0020000, 4, false, "bus error: read 0xa0020000 at cycle 0"},
    };
    for (const Case& c : cases) {
        uint32_t v = 0;
        if (c.write)
            board.bus().write(c.addr, c.size, 1);
        else
            board.bus().read(c.addr, c.size, v);
        ASSERT_FALSE(board.bus().access_log().empty());
        EXPECT_EQ(to_string(board.bus().access_log().back()), c.logged);
    }
}

TEST(BoardMap, TimerDrivesLineSevenOfTheBoard) {
    Board board;
    ASSERT_TRUE(board.bus().write(0xA0000030, 4, 100));
    ASSERT_TRUE(board.bus().write(0xA0000018, 4, 3));
    board.scheduler().set_now(100);
    board.scheduler().run_due();
    EXPECT_EQ(board.irq().cause_bits(), 0x8000u);
}

// The timer's acknowledge and the AC'97 output word are stored to past the
// bus, with the bus's own result: a word store takes effect, a byte store is
// a bus error, and with the access log on the store is logged as any other.
TEST(BoardMap, StoresToTheDirectRegistersDoWhatTheBusWould) {
    using namespace enc;
    // clang-format off
    struct Case { uint16_t offset; bool byte; bool log; };
    // clang-format on
    const Case cases[] = {
        {0x1C, false, false},   {0x1C, false, true},   {0x1C, true, false},  // timer flag
        {0x0800, false, false}, {0x0800, false, true}, {0x0800, true, false},  // AC'97 output word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << (c.byte ? " byte" : " word") << " log " << c.log);
        const bool ac97 = c.offset == 0x0800;
        Board board;
        const uint16_t base = ac97 ? 0xA004 : 0xA000;
        const uint32_t program[] = {lui(t0, base), ori(t1, zero, 1),
                                    c.byte ? sb(t1, c.offset, t0) : sw(t1, c.offset, t0), beq(zero, zero, -1), nop()};
        for (size_t i = 0; i < std::size(program); ++i) board.bus().poke_word(0x40000000u + 4 * i, program[i]);
        board.bus().poke_word(0x40000080u, beq(zero, zero, -1));  // an exception ends at the vector
        if (ac97) {
            ASSERT_TRUE(board.bus().write(0xA0040000, 4, 0x12));  // output stream on, its interrupt on
        } else {
            ASSERT_TRUE(board.bus().write(0xA0000030, 4, 100));
            ASSERT_TRUE(board.bus().write(0xA0000018, 4, 3));
            board.scheduler().set_now(100);
            board.scheduler().run_due();  // the flag set, line 7 high
        }
        board.bus().enable_access_log(c.log);
        board.cpu().set_pc(0x40000000u);
        ASSERT_EQ(board.run(board.scheduler().now() + 50), StopReason::Halted);
        EXPECT_EQ(board.cpu().exceptions(kExcDBE), c.byte ? 1u : 0u);
        if (ac97)
            EXPECT_EQ(board.ac97().fifo_words(), c.byte ? 0u : 1u);
        else
            EXPECT_EQ(board.irq().cause_bits(), c.byte ? 0x8000u : 0u);
        if (c.log) {
            ASSERT_EQ(board.bus().access_log().size(), 1u);
            EXPECT_EQ(to_string(board.bus().access_log()[0]),
                      ac97 ? "write ac97.out = 0x00000001 at cycle 2" : "write timer.flag = 0x00000001 at cycle 102");
        }
    }
}

// A board that translates, or only interprets, with a program at the start
// of RAM and a handler at the exception vector, run up to a cycle.
struct EngineRun {
    explicit EngineRun(bool translate)
        : board([&] {
              BoardConfig c;
              c.interpret_only = !translate;
              return c;
          }()) {}
    template <size_t N, size_t M>
    void run(const uint32_t (&program)[N], const uint32_t (&handler)[M], Cycle until) {
        for (size_t i = 0; i < N; ++i) board.bus().poke_word(0x40000000u + 4 * i, program[i]);
        for (size_t i = 0; i < M; ++i) board.bus().poke_word(0x40000080u + 4 * i, handler[i]);
        board.cpu().set_pc(0x40000000u);
        ASSERT_EQ(board.run(until), StopReason::Deadline);
    }
    Board board;
};

// The AC'97 output stream served one word per interrupt by the smallest
// handler (so every second word's interrupt is pending after the rfe that
// ends the first), over a loop of compiled code: the translator and the
// interpreter take every interrupt at the same cycle and end in the same
// state. Stops fall everywhere in the loop, at the board's own frame rate.
TEST(BoardEngines, TheSampleStreamIsServedAlikeInterpretedAndTranslated) {
    using namespace enc;
    const uint32_t program[] = {
        lui(t0, 0xA004),       ori(t1, zero, 0x12), sw(t1, 0, t0),  // output stream, its interrupt on
        ori(t2, zero, 0x2001), mtc0(t2, 12),  // IM5, IEc
        addiu(s0, s0, 1),      xor_(s1, s1, s0),    addu(s2, s2, s1),  sll(s4, s0, 3),  // the loop, 9 instructions
        addu(s5, s5, s4),      lui(s6, 0x1234),     bne(s0, zero, -7), addiu(s7, s7, 3),
    };
    const uint32_t handler[] = {
        mfc0(k0, 13), nop(), lui(k1, 0xA004), sw(k0, 0x800, k1),  // Cause as the output word
        mfc0(k0, 14), nop(), jr(k0),          rfe(),
    };
    EngineRun runs[] = {EngineRun(true), EngineRun(false)};
    for (EngineRun& r : runs) ASSERT_NO_FATAL_FAILURE(r.run(program, handler, 2'000'003));
    Board& jit = runs[0].board;
    Board& interp = runs[1].board;
    const Ac97Stats& a = jit.ac97().stats();
    const Ac97Stats& b = interp.ac97().stats();
    EXPECT_GT(a.output.irq_served, 3000u);
    EXPECT_EQ(a.output.underruns, 0u);
    EXPECT_GT(jit.cpu().jit_instructions(), jit.cpu().instructions() * 9 / 10);
    EXPECT_EQ(interp.cpu().jit_instructions(), 0u);
    EXPECT_EQ(a.output.irq_raised, b.output.irq_raised);
    EXPECT_EQ(a.output.irq_served, b.output.irq_served);
    EXPECT_EQ(a.output.frames, b.output.frames);
    EXPECT_EQ(jit.ac97().fifo_words(), interp.ac97().fifo_words());
    EXPECT_EQ(jit.cpu().instructions(), interp.cpu().instructions());
    EXPECT_EQ(jit.cpu().exceptions(kExcInt), interp.cpu().exceptions(kExcInt));
    EXPECT_EQ(jit.cpu().pc(), interp.cpu().pc());
    for (unsigned n = 0; n < 32; ++n) EXPECT_EQ(jit.cpu().gpr(n), interp.cpu().gpr(n)) << "register " << n;
    for (unsigned reg : {12u, 13u, 14u}) EXPECT_EQ(jit.cpu().cp0(reg), interp.cpu().cp0(reg)) << "CP0 " << reg;
}

// The timer's acknowledge lowers line 7 with a store past the bus, which
// tells the CPU it need not look at the lines or the events after it. The
// handler reads the count after its acknowledge (the cycles since the
// expiry) and sums it: with periods shorter than the handler (the flag set
// again before its rfe), longer than it and far longer, the translator
// takes every interrupt at the cycle the interpreter does.
class TimerAcknowledgeTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TimerAcknowledgeTest, NextInterruptArrivesAtTheSameCycleInterpretedAndTranslated) {
    using namespace enc;
    const uint32_t period = GetParam();
    const uint32_t program[] = {
        lui(t0, 0xA000),       ori(t1, zero, uint16_t(period)),
        sw(t1, 0x30, t0),  // period
        ori(t1, zero, 3),      sw(t1, 0x18, t0),  // run, interrupt on
        ori(t2, zero, 0x8001), mtc0(t2, 12),  // IM7, IEc
        addiu(s0, s0, 1),      xor_(s1, s1, s0),
        addu(s2, s2, s1),      bne(s0, zero, -4),
        sll(s3, s0, 2),  // the loop
    };
    const uint32_t handler[] = {
        lui(k1, 0xA000),  ori(k0, zero, 1),
        sw(k0, 0x1C, k1),  // acknowledge: line 7 falls
        lw(k0, 0x20, k1), nop(),
        addu(t8, t8, k0), addiu(t9, t9, 1),  // the count since the expiry
        mfc0(k0, 14),     nop(),
        jr(k0),           rfe(),
    };
    EngineRun runs[] = {EngineRun(true), EngineRun(false)};
    constexpr Cycle kLength = 400'003;
    for (EngineRun& r : runs) ASSERT_NO_FATAL_FAILURE(r.run(program, handler, kLength));
    Board& jit = runs[0].board;
    Board& interp = runs[1].board;
    const uint32_t taken = interp.cpu().gpr(t9);
    // One a period, or one a handler and a few loop instructions when the
    // period is shorter.
    ASSERT_GE(taken, kLength / std::max(period, 40u) - 1);
    if (period > 30) {
        // Longer than the handler: every expiry taken (the last may still be
        // on its way), each the same cycles after it.
        EXPECT_GE(taken + 1, interp.timer().expiries());
        EXPECT_EQ(interp.cpu().gpr(t8) % taken, 0u);
    }
    EXPECT_GT(jit.cpu().jit_instructions(), jit.cpu().instructions() / 2);
    EXPECT_EQ(jit.cpu().exceptions(kExcInt), interp.cpu().exceptions(kExcInt));
    EXPECT_EQ(jit.timer().expiries(), interp.timer().expiries());
    EXPECT_EQ(jit.cpu().instructions(), interp.cpu().instructions());
    EXPECT_EQ(jit.cpu().pc(), interp.cpu().pc());
    for (unsigned n = 0; n < 32; ++n) EXPECT_EQ(jit.cpu().gpr(n), interp.cpu().gpr(n)) << "register " << n;
    for (unsigned reg : {12u, 13u, 14u}) EXPECT_EQ(jit.cpu().cp0(reg), interp.cpu().cp0(reg)) << "CP0 " << reg;
}

INSTANTIATE_TEST_SUITE_P(Periods, TimerAcknowledgeTest, ::testing::Values(7u, 13u, 40u, 997u));

// The text screen's ready poll and character store reach the display past
// the bus; with the bus's access log on they go through it. A program that
// polls, stores a character and another at once (while the display is
// busy), with the timer's interrupt falling everywhere in the loop, leaves
// the same screen, cursor, count of busy stores and registers translated,
// interpreted and through the bus.
TEST(BoardEngines, TheScreensPollAndStoreActAlikePastTheBusAndThroughIt) {
    using namespace enc;
    const uint32_t program[] = {
        lui(t0, 0xA000),
        ori(t1, zero, 997),
        sw(t1, 0x30, t0),  // period
        ori(t1, zero, 3),
        sw(t1, 0x18, t0),  // run, interrupt on
        ori(t2, zero, 0x8001),
        mtc0(t2, 12),  // IM7, IEc
        lui(t3, 0xA003),  // the display
        lw(t4, 0, t3),
        nop(),
        andi(t4, t4, 1),
        beq(t4, zero, -4),  // until ready
        nop(),
        lui(t3, 0xA003),  // again: the translator knows the stores' address
        andi(t5, s0, 0x7F),
        sw(t5, 4, t3),  // a character, control characters among them
        addiu(t6, s0, 0x21),
        andi(t6, t6, 0x7F),
        sw(t6, 4, t3),  // and one while busy
        addiu(s0, s0, 1),
        b(-13),
        nop(),
    };
    const uint32_t handler[] = {
        lui(k1, 0xA000),
        ori(k0, zero, 1),
        sw(k0, 0x1C, k1),  // acknowledge
        addiu(t9, t9, 1),
        mfc0(k0, 14),
        nop(),
        jr(k0),
        rfe(),
    };
    EngineRun runs[] = {EngineRun(true), EngineRun(false), EngineRun(true), EngineRun(true), EngineRun(false)};
    runs[2].board.bus().enable_access_log(true);
    for (int k : {0, 1, 2}) ASSERT_NO_FATAL_FAILURE(runs[k].run(program, handler, 300'003));
    // The log switched on and off between runs, with the code compiled
    // while it was off: the stores of the middle run are in it, translated
    // as interpreted, and nothing else is.
    for (int k : {3, 4}) {
        Board& b = runs[k].board;
        ASSERT_NO_FATAL_FAILURE(runs[k].run(program, handler, 100'001));
        b.bus().enable_access_log(true);
        ASSERT_EQ(b.run(200'002), StopReason::Deadline);
        b.bus().enable_access_log(false);
        ASSERT_EQ(b.run(300'003), StopReason::Deadline);
    }
    {
        const std::vector<BusAccess>& translated = runs[3].board.bus().access_log();
        const std::vector<BusAccess>& interpreted = runs[4].board.bus().access_log();
        const auto stores_to = [](const std::vector<BusAccess>& log, uint32_t addr) {
            return std::count_if(log.begin(), log.end(), [&](const BusAccess& a) { return a.write && a.addr == addr; });
        };
        EXPECT_GT(stores_to(interpreted, 0xA0030004u), 500);  // characters
        EXPECT_GT(stores_to(interpreted, 0xA000001Cu), 50);  // acknowledges
        ASSERT_EQ(translated.size(), interpreted.size());
        for (size_t n = 0; n < translated.size(); ++n) {
            EXPECT_EQ(to_string(translated[n]), to_string(interpreted[n])) << "access " << n;
            EXPECT_GE(translated[n].cycle, 100'001u);
            EXPECT_LT(translated[n].cycle, 200'002u);
        }
    }
    Board& jit = runs[0].board;
    ASSERT_GT(jit.cpu().gpr(s0), 1000u) << "characters written";
    EXPECT_GT(jit.cpu().gpr(t9), 250u) << "interrupts taken";
    EXPECT_GT(jit.display().stores_while_busy(), 1000u);
    EXPECT_FALSE(runs[2].board.bus().access_log().empty());
    for (int k : {1, 2, 3, 4}) {
        SCOPED_TRACE(k == 1 ? "interpreted" : k == 2 ? "through the bus" : "logged in the middle");
        Board& other = runs[k].board;
        EXPECT_EQ(other.display().text(), jit.display().text());
        EXPECT_EQ(other.display().cursor_column(), jit.display().cursor_column());
        EXPECT_EQ(other.display().cursor_row(), jit.display().cursor_row());
        EXPECT_EQ(other.display().stores_while_busy(), jit.display().stores_while_busy());
        EXPECT_EQ(other.timer().expiries(), jit.timer().expiries());
        EXPECT_EQ(other.cpu().instructions(), jit.cpu().instructions());
        EXPECT_EQ(other.cpu().pc(), jit.cpu().pc());
        for (unsigned n = 0; n < 32; ++n) EXPECT_EQ(other.cpu().gpr(n), jit.cpu().gpr(n)) << "register " << n;
    }
}

TEST(BoardConfig, ByteTimeFollowsTheCpuClockAndTheLineRate) {
    BoardConfig c;
    EXPECT_EQ(c.uart_byte_cycles(), 4340u);  // 50 MHz * 10 bits / 115200 baud
    c.cpu_hz = 100'000'000;
    c.uart_baud = 9600;
    EXPECT_EQ(c.uart_byte_cycles(), 104'167u);
}

TEST(BoardConfig, ClockStartsAtTheConfiguredTime) {
    BoardConfig c;
    c.clock_start_seconds = 1'000;
    c.clock_start_microseconds = 250;
    Board board(c);
    uint32_t s = 0, us = 0;
    ASSERT_TRUE(board.bus().read(0xA000000C, 4, s));
    ASSERT_TRUE(board.bus().read(0xA0000008, 4, us));
    EXPECT_EQ(s, 1'000u);
    EXPECT_EQ(us, 250u);
}

TEST(BoardConfig, RamFillDecidesWhatUntouchedRamHolds) {
    auto word_at = [](RamFill fill, uint32_t addr) {
        BoardConfig c;
        c.ram_fill = fill;
        Board board(c);
        return board.bus().peek_word(addr);
    };
    EXPECT_EQ(word_at(RamFill::zero(), 0x50000000), 0u);
    EXPECT_EQ(word_at(RamFill::pattern(0xDEADBEEF), 0x50000000), 0xDEADBEEFu);
    EXPECT_EQ(word_at(RamFill::pattern(0xDEADBEEF), 0x7FFFFFFC), 0xDEADBEEFu);
    // Garbage, but the same garbage for the same seed.
    EXPECT_EQ(word_at(RamFill::random(7), 0x50000100), word_at(RamFill::random(7), 0x50000100));
    EXPECT_NE(word_at(RamFill::random(7), 0x50000100), word_at(RamFill::random(8), 0x50000100));
}

}  // namespace
}  // namespace boardsim
