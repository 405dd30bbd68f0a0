// The places where a translator goes wrong: code rewritten under a compiled
// block (also across a RAM page boundary, and the word after a closing load),
// breakpoints set after a block ran, faults in delay slots and in the middle
// of blocks, interrupts, device reads and writes at exact cycles inside
// blocks, writes to Status or Cause that let an interrupt in, a device that
// stops the CPU, computed jumps to bad addresses, unaligned word loads, a
// load caught in flight by a stop, the hazard checker over translated code,
// and the engine switched
// between runs. Each case runs on both engines and is checked against its
// architectural result on each, then the two are compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "jit_board_pair.h"
#include "support/mips_encode.h"

namespace boardsim {
namespace {

using namespace enc;

constexpr uint32_t kCode = 0x40001000u;
constexpr uint32_t kData = 0x40008000u;
constexpr uint32_t kCauseBd = 0x80000000u;

uint32_t at_index(size_t i) { return kCode + uint32_t(4 * i); }
unsigned exc_code(const EngineBoard& b) { return (b.cpu.cp0(13) >> 2) & 0x1F; }

std::vector<uint32_t> li(unsigned reg, uint32_t value) {
    return {lui(reg, uint16_t(value >> 16)), ori(reg, reg, uint16_t(value))};
}
std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
std::vector<uint32_t> repeat(uint32_t word, size_t n) { return std::vector<uint32_t>(n, word); }

class JitEdgeTest : public ::testing::Test {
protected:
    // The program at kCode followed by `b .; nop`, and a handler at the
    // vector that spins the same way: with nothing to interrupt them, a run
    // ends Halted in one of the two. Returns the address of the closing loop.
    static uint32_t load(EngineBoard& b, const std::vector<uint32_t>& code, uint32_t at = kCode) {
        b.place(kExceptionVector, {self_loop(), nop()});
        b.place(at, cat({code, {self_loop(), nop()}}));
        b.cpu.reset(at);
        return at + uint32_t(4 * code.size());
    }

    // Runs the scenario on a translating and on an interpreting board (it
    // checks its own expectations on each), then compares the two boards.
    void on_both_engines(const std::function<void(EngineBoard&)>& scenario) {
        EngineBoard translating(true), interpreting(false);
        {
            SCOPED_TRACE(translating.cpu.jit() ? "translating" : "translator unavailable");
            scenario(translating);
            if (translating.cpu.jit()) {
                EXPECT_GT(translating.cpu.jit_blocks(), 0u) << "nothing was compiled";
                EXPECT_GT(translating.cpu.jit_instructions(), 0u) << "nothing ran translated";
            }
        }
        {
            SCOPED_TRACE("interpreting");
            scenario(interpreting);
            EXPECT_EQ(interpreting.cpu.jit_blocks(), 0u);
        }
        EXPECT_EQ(
            engine_differences(translating, interpreting, {{kCode, 0x1000}, {kData, 0x100}, {0x4000FF00u, 0x200}}), "");
    }
};

// --- stores into code ----------------------------------------------------

class StoreAheadTest : public JitEdgeTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(StoreAheadTest, TakesEffectInTheRunningBlock) {
    // The store rewrites the instruction `distance` words after it, in the
    // same straight run, before it is reached.
    const unsigned distance = GetParam();
    const size_t store_index = 4;
    const uint32_t target = at_index(store_index + distance);
    // clang-format off
    const auto program = cat({li(s0, target), li(t9, addiu(t1, zero, 42)), {sw(t9, 0, s0)},
                              repeat(addiu(t2, t2, 1), distance - 1), {addiu(t1, zero, 1), addu(t3, t1, zero)}});
    // clang-format on
    on_both_engines([&](EngineBoard& b) {
        const uint32_t end = load(b, program);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.pc(), end);
        EXPECT_EQ(b.cpu.gpr(t1), 42u) << "the new instruction ran";
        EXPECT_EQ(b.cpu.gpr(t3), 42u);
        EXPECT_EQ(b.cpu.gpr(t2), distance - 1);
        EXPECT_EQ(b.bus.peek_word(target), addiu(t1, zero, 42));
    });
}

INSTANTIATE_TEST_SUITE_P(Distances, StoreAheadTest, ::testing::Values(1u, 2u, 6u));

TEST_F(JitEdgeTest, BlockAcrossARamPageBoundary) {
    // A straight run from the end of one 64 KiB RAM page into the next: a
    // store into its word on the second page takes effect in the same pass,
    // and a host write there between runs in the next.
    constexpr uint32_t kNextPage = 0x40010000u;
    constexpr uint32_t kStart = kNextPage - 4 * 8;
    // clang-format off
    const auto program = cat({li(s0, kNextPage), li(t9, addiu(t1, zero, 42)), {sw(t9, 0, s0)},
                              repeat(addiu(t2, t2, 1), 3), {addiu(t1, zero, 1), addu(t3, t1, zero)}});
    // clang-format on
    on_both_engines([&](EngineBoard& b) {
        load(b, program, kStart);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t3), 42u) << "the store on the next page took effect";

        // Now without the store: the block runs as compiled, then a host
        // write lands on the next page.
        b.bus.poke_word(kStart + 4 * 4, nop());
        b.bus.poke_word(kNextPage, addiu(t1, zero, 5));
        b.cpu.reset(kStart);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t3), 5u);
        b.bus.poke_word(kNextPage, addiu(t1, zero, 7));
        b.cpu.reset(kStart);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t3), 7u) << "the host's write on the next page is seen";
        EXPECT_EQ(b.cpu.gpr(t2), 3u);
    });
}

TEST_F(JitEdgeTest, LoopBodyRewrittenBetweenIterations) {
    // Each iteration stores `addiu t0, t0, i` over the body's first word, so
    // iteration i + 1 adds i: 100 (the original), then 1, 2, 3.
    const size_t body = 5;
    // clang-format off
    const auto program = cat({li(s0, at_index(body)), li(t2, addiu(t0, t0, 0)), {ori(s6, zero, 4)},
                              {addiu(t0, t0, 100), addiu(t2, t2, 1), sw(t2, 0, s0), addiu(s6, s6, -1),
                               bne(s6, zero, -5), nop()}});
    // clang-format on
    on_both_engines([&](EngineBoard& b) {
        const uint32_t end = load(b, program);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.pc(), end);
        EXPECT_EQ(b.cpu.gpr(t0), 106u);
        EXPECT_EQ(b.bus.peek_word(at_index(body)), addiu(t0, t0, 4));
    });
}

struct DelayedWrite {
    const char* name;
    uint32_t word;  // writes t0 a cycle late
    bool epc_source;  // reads EPC (else the data word)
};

const DelayedWrite kDelayedWrites[] = {
    {"load", lw(t0, 0, s0), false},
    {"mfc0", mfc0(t0, 14), true},
};

void PrintTo(const DelayedWrite& c, std::ostream* os) { *os << c.name; }

class WordAfterADelayedWriteTest : public JitEdgeTest, public ::testing::WithParamInterface<DelayedWrite> {};

TEST_P(WordAfterADelayedWriteTest, RewrittenToReadTheRegisterSeesTheOldValue) {
    // The loop body's block ends with a load (or mfc0) before a break, so
    // the value may land at once. The program then turns the break into an
    // instruction that reads the register: on the next pass it must see the
    // register's old value, whatever the block decided before.
    const DelayedWrite& c = GetParam();
    const size_t loop = 9, after = 12;
    const uint32_t rewritten = addu(t1, t0, zero);
    // clang-format off
    const auto program = cat({li(s0, kData), li(s1, at_index(after)), li(s2, rewritten),
                              // clang-format on
                              {ori(s6, zero, 2), b(1), nop()},
                              {addiu(t9, t9, 1), sw(t9, 0, s0), c.word, brk(), sw(s2, 0, s1), addiu(s6, s6, -1),
                               bne(s6, zero, int(loop) - 16), nop()}});
    on_both_engines([&](EngineBoard& b) {
        const uint32_t end = load(b, program);
        b.place(kExceptionVector, {mfc0(k0, 14), nop(), addiu(k0, k0, 4), jr(k0), rfe()});
        b.cpu.set_cp0(14, 0x1111);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.pc(), end);
        EXPECT_EQ(b.cpu.exceptions(kExcBp), 1u) << "the break ran once, then was rewritten";
        EXPECT_EQ(b.bus.peek_word(at_index(after)), rewritten);
        EXPECT_EQ(b.cpu.gpr(t1), c.epc_source ? 0x1111u : 1u) << "the old value, from the first pass";
        EXPECT_EQ(b.cpu.gpr(t0), c.epc_source ? at_index(after) : 2u);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, WordAfterADelayedWriteTest, ::testing::ValuesIn(kDelayedWrites),
                         [](const ::testing::TestParamInfo<DelayedWrite>& info) {
                             return std::string(info.param.name);
                         });

// --- breakpoints -----------------------------------------------------------

TEST_F(JitEdgeTest, BreakpointInsideABlockThatAlreadyRan) {
    const auto program = repeat(addiu(t0, t0, 1), 10);
    on_both_engines([&](EngineBoard& b) {
        const uint32_t end = load(b, program);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        ASSERT_EQ(b.cpu.gpr(t0), 10u);

        b.cpu.reset(kCode);
        b.cpu.add_breakpoint(at_index(4));
        ASSERT_EQ(b.run(1'000'000), StopReason::Breakpoint);
        EXPECT_EQ(b.cpu.pc(), at_index(4));
        EXPECT_EQ(b.cpu.gpr(t0), 4u) << "stopped before the marked word";

        ASSERT_EQ(b.run(1'000'000), StopReason::Halted) << "resumes through the breakpoint";
        EXPECT_EQ(b.cpu.gpr(t0), 10u);

        b.cpu.remove_breakpoint(at_index(4));
        b.cpu.reset(kCode);  // also clears the registers
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted) << "once removed it no longer stops";
        EXPECT_EQ(b.cpu.pc(), end);
        EXPECT_EQ(b.cpu.gpr(t0), 10u);
    });
}

TEST_F(JitEdgeTest, BreakpointOnTheHeadOfABlockReachedByChaining) {
    // After a loop has run (its body compiled, reached from the branch by
    // chaining), a breakpoint on the body's first word stops every pass.
    const std::vector<uint32_t> program = {ori(s6, zero, 20), addiu(t0, t0, 1),  addiu(t1, t1, 2),
                                           addiu(s6, s6, -1), bne(s6, zero, -4), nop()};
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        ASSERT_EQ(b.cpu.gpr(t0), 20u);
        b.cpu.reset(kCode);
        b.cpu.add_breakpoint(at_index(1));
        unsigned stops = 0;
        StopReason r;
        while ((r = b.run(1'000'000)) == StopReason::Breakpoint) {
            EXPECT_EQ(b.cpu.pc(), at_index(1));
            EXPECT_EQ(b.cpu.gpr(t0), stops) << "stopped before the marked word";
            ++stops;
        }
        EXPECT_EQ(r, StopReason::Halted);
        EXPECT_EQ(stops, 20u);
    });
}

// --- faults ------------------------------------------------------------------

struct SlotFault {
    const char* name;
    uint32_t slot;  // faulting instruction (s0 = kData, t5 = 0x7FFFFFFF)
    unsigned code;
    bool sets_badvaddr;
    uint32_t badvaddr;
};

const SlotFault kSlotFaults[] = {
    {"misaligned load", lw(t6, 1, s0), kExcAdEL, true, kData + 1},
    {"misaligned store", sh(t6, 3, s0), kExcAdES, true, kData + 3},
    {"overflow", add(t6, t5, t5), kExcOv, false, 0},
    {"bus error", lw(t6, 0x10, zero), kExcDBE, false, 0},
    {"syscall", syscall(), kExcSys, false, 0},
};

struct SlotCase {
    SlotFault fault;
    bool taken;
};

std::string slot_case_name(const ::testing::TestParamInfo<SlotCase>& info) {
    std::string name = std::string(info.param.fault.name) + (info.param.taken ? " taken" : " not taken");
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

std::vector<SlotCase> slot_cases() {
    std::vector<SlotCase> all;
    for (const SlotFault& f : kSlotFaults)
        for (bool taken : {true, false}) all.push_back({f, taken});
    return all;
}

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.fault.name << (c.taken ? ", taken" : ", not taken"); }

class DelaySlotFaultTest : public JitEdgeTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(DelaySlotFaultTest, EpcIsTheBranchWithBdSet) {
    const SlotCase& c = GetParam();
    const size_t branch_index = 6;
    // clang-format off
    const auto program = cat({li(s0, kData), li(t5, 0x7FFFFFFF), {addiu(t0, zero, 1), addiu(t1, zero, 2)},
                              // clang-format on
                              {c.taken ? beq(zero, zero, 3) : bne(zero, zero, 3), c.fault.slot},
                              {addiu(t2, zero, 3), addiu(t3, zero, 4), addiu(t4, zero, 5)}});
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        b.cpu.set_cp0(8, 0x5A5A5A5A);
        b.cpu.set_gpr(t6, 0x77);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.pc(), kExceptionVector);
        EXPECT_EQ(exc_code(b), c.fault.code);
        EXPECT_EQ(b.cpu.cp0(14), at_index(branch_index));
        EXPECT_NE(b.cpu.cp0(13) & kCauseBd, 0u);
        EXPECT_EQ(b.cpu.cp0(8), c.fault.sets_badvaddr ? c.fault.badvaddr : 0x5A5A5A5Au);
        EXPECT_EQ(b.cpu.gpr(t0), 1u);
        EXPECT_EQ(b.cpu.gpr(t1), 2u);
        EXPECT_EQ(b.cpu.gpr(t6), 0x77u) << "the slot did not retire";
        EXPECT_EQ(b.cpu.gpr(t2) | b.cpu.gpr(t3) | b.cpu.gpr(t4), 0u) << "nothing after the branch ran";
        EXPECT_EQ(b.cpu.instructions(), branch_index + 1);
        EXPECT_EQ(b.cpu.exceptions(c.fault.code), 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, DelaySlotFaultTest, ::testing::ValuesIn(slot_cases()), slot_case_name);

struct BusErrorCase {
    const char* name;
    std::vector<uint32_t> code;  // s0 = 0x10 (no RAM, no device there)
    size_t faulting;  // index of the access that faults
};

const BusErrorCase kBusErrorCases[] = {
    {"load_in_a_block", {addiu(t0, zero, 1), addiu(t1, zero, 2), lw(t2, 0, s0), addiu(t3, zero, 3)}, 2},
    {"store_in_a_block", {addiu(t0, zero, 1), addiu(t1, zero, 2), sw(t1, 0, s0), addiu(t3, zero, 3)}, 2},
    {"delay_slot_taken", {addiu(t0, zero, 1), beq(zero, zero, 2), lw(t2, 0, s0), addiu(t3, zero, 3)}, 2},
    {"delay_slot_not_taken", {addiu(t0, zero, 1), bne(zero, zero, 2), sb(t1, 0, s0), addiu(t3, zero, 3)}, 2},
};

void PrintTo(const BusErrorCase& c, std::ostream* os) { *os << c.name; }

class BusErrorLogTest : public JitEdgeTest, public ::testing::WithParamInterface<BusErrorCase> {};

// A faulting access in compiled code is taken where it happened: it reaches
// the bus (and its log) once, not again when the exception is taken.
TEST_P(BusErrorLogTest, LoggedOnceAtItsCycle) {
    const BusErrorCase& c = GetParam();
    const auto program = cat({{addiu(s0, zero, 0x10)}, c.code});
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(exc_code(b), unsigned(kExcDBE));
        const auto& log = b.bus.access_log();
        ASSERT_EQ(log.size(), 1u) << "one access, one entry";
        EXPECT_TRUE(log[0].error);
        EXPECT_EQ(log[0].addr, 0x10u);
        EXPECT_EQ(log[0].cycle, c.faulting + 1);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, BusErrorLogTest, ::testing::ValuesIn(kBusErrorCases),
                         [](const ::testing::TestParamInfo<BusErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(JitEdgeTest, OverflowInTheMiddleOfALongBlock) {
    const unsigned before[] = {s0, s1, s2, s3, s4, s5, a0, a1};
    const unsigned after[] = {v0, v1, a2, a3, t0, t1, t2, t3};
    std::vector<uint32_t> program = li(t5, 0x7FFFFFFF);
    for (unsigned i = 0; i < 8; ++i) program.push_back(addiu(before[i], zero, int16_t(i + 1)));
    const size_t faulting = program.size();
    program.push_back(add(t6, t5, t5));
    for (unsigned i = 0; i < 8; ++i) program.push_back(addiu(after[i], zero, int16_t(i + 1)));
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        b.cpu.set_gpr(t6, 0xDEAD);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(exc_code(b), unsigned(kExcOv));
        EXPECT_EQ(b.cpu.cp0(14), at_index(faulting));
        EXPECT_EQ(b.cpu.cp0(13) & kCauseBd, 0u);
        for (unsigned i = 0; i < 8; ++i) {
            EXPECT_EQ(b.cpu.gpr(before[i]), i + 1) << "earlier result " << i << " is visible";
            EXPECT_EQ(b.cpu.gpr(after[i]), 0u) << "later result " << i << " is not";
        }
        EXPECT_EQ(b.cpu.gpr(t6), 0xDEADu) << "the faulting add wrote nothing";
        EXPECT_EQ(b.cpu.instructions(), faulting);
    });
}

// --- interrupts and device reads at exact cycles -----------------------------

// Runs the loaded program again from its start, interrupts enabled (IM7,
// IEc), with the timer falling due `period` cycles in: the run halts at the
// exception vector, the interrupt taken.
void run_into_the_timer(EngineBoard& b, uint32_t period) {
    b.cpu.reset(kCode);
    b.cpu.set_cp0(12, 0x00008001u);
    b.start_timer(period);
    ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
    EXPECT_EQ(b.cpu.pc(), kExceptionVector);
    EXPECT_EQ(exc_code(b), unsigned(kExcInt));
}

class TimerInBlockTest : public JitEdgeTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TimerInBlockTest, InterruptTakenBeforeTheExactInstruction) {
    // A first run, without the timer, compiles the long block; the second
    // meets the timer falling due `period` instructions into it.
    const uint32_t period = GetParam();
    const size_t length = 200;
    const auto program = repeat(addiu(t0, t0, 1), length);
    on_both_engines([&](EngineBoard& b) {
        const uint32_t end = load(b, program);
        b.cpu.set_cp0(12, 0x00008001u);  // IM7, IEc
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        ASSERT_EQ(b.cpu.pc(), end);

        run_into_the_timer(b, period);
        EXPECT_EQ(b.cpu.cp0(14), at_index(period));
        EXPECT_EQ(b.cpu.cp0(13) & kCauseBd, 0u);
        EXPECT_EQ(b.cpu.gpr(t0), period);
        EXPECT_EQ(b.cpu.instructions(), period);
    });
}

INSTANTIATE_TEST_SUITE_P(Periods, TimerInBlockTest, ::testing::Values(1u, 2u, 37u, 100u, 199u));

// A stop that falls between a branch and its delay slot, where the branch
// and its slot are a block of their own: the branch runs, the interrupt is
// taken in the slot (EPC the branch, BD set, the branch's link written, the
// slot not run); masked, the slot and the branch's target run after it.
struct SlotStopCase {
    const char* name;
    uint32_t branch;  // at index 4; taken, it skips index 6
    bool taken;
    unsigned link;  // the register the branch links, or 0
};

// clang-format off
const SlotStopCase kSlotStops[] = {
    {"beq_taken", beq(zero, zero, 2), true, 0},
    {"bne_not_taken", bne(zero, zero, 2), false, 0},
    {"jal", jal(kCode + 4 * 7), true, ra},
    {"jr", jr(s1), true, 0},
    {"jalr", jalr(t7, s1), true, t7},
    {"bgezal_taken", bgezal(zero, 2), true, ra},
    {"bltzal_not_taken", bltzal(zero, 2), false, ra},
};
// clang-format on

class SlotStopTest : public JitEdgeTest, public ::testing::WithParamInterface<std::tuple<SlotStopCase, bool>> {};

TEST_P(SlotStopTest, InterruptInTheSlotOfABranchRunAlone) {
    const SlotStopCase c = std::get<0>(GetParam());
    const bool masked = std::get<1>(GetParam());
    const std::vector<uint32_t> program = {addiu(t0, t0, 1),   addiu(t0, t0, 1),   addiu(t0, t0, 1),
                                           addiu(t0, t0, 1),   c.branch,           addiu(t2, zero, 7),
                                           addiu(t3, zero, 9), addiu(t4, zero, 11)};
    const uint32_t status = masked ? 0x00008000u : 0x00008001u;  // IM7, IEc or not
    on_both_engines([&](EngineBoard& b) {
        const uint32_t end = load(b, program);
        // The branch and its slot first, then the whole run, each compiled
        // where it was reached; then the timer falls due after the branch.
        auto start = [&](uint32_t at) {
            b.cpu.reset(at);  // which clears the registers
            b.cpu.set_gpr(s1, at_index(7));
        };
        start(at_index(4));
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        start(kCode);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        start(kCode);
        b.cpu.set_cp0(12, status);
        b.start_timer(5);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t0), 4u);
        if (c.link) {
            EXPECT_EQ(b.cpu.gpr(c.link), at_index(6)) << "the branch links";
        }
        if (!masked) {
            EXPECT_EQ(b.cpu.pc(), kExceptionVector);
            EXPECT_EQ(exc_code(b), unsigned(kExcInt));
            EXPECT_EQ(b.cpu.cp0(14), at_index(4)) << "EPC is the branch";
            EXPECT_NE(b.cpu.cp0(13) & kCauseBd, 0u);
            EXPECT_EQ(b.cpu.gpr(t2), 0u) << "the slot did not run";
            EXPECT_EQ(b.cpu.instructions(), 5u);
        } else {
            EXPECT_EQ(b.cpu.pc(), end);
            EXPECT_EQ(b.cpu.gpr(t2), 7u);
            EXPECT_EQ(b.cpu.gpr(t3), c.taken ? 0u : 9u);
            EXPECT_EQ(b.cpu.gpr(t4), 11u);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Table, SlotStopTest, ::testing::Combine(::testing::ValuesIn(kSlotStops), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SlotStopCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_masked" : "_taken_in_slot");
                         });

// A loop whose block goes on past two branches forward (its side exits),
// one taken every other time round, the other with a slot that changes the
// register it tests: an interrupt at each instruction of the first
// iterations (before, at and after each side exit, between a branch and
// its slot) is taken where the interpreter takes it.
class SideExitStopTest : public JitEdgeTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SideExitStopTest, InterruptTakenWhereTheInterpreterTakesIt) {
    const uint32_t period = GetParam();
    const std::vector<uint32_t> program = cat({li(s0, 6),
                                               {
                                                   addiu(t0, t0, 1),  // 2: the loop
                                                   andi(t1, t0, 1),
                                                   beq(t1, zero, 2),  // taken for even t0, to 7
                                                   addiu(t2, t2, 1),
                                                   addiu(t3, t3, 1),
                                                   bne(t1, zero, 2),  // 7: to 10 where t1 is not 0 before its slot
                                                   addiu(t1, t1, 5),
                                                   addiu(t5, t5, 1),
                                                   addiu(t4, t4, 1),  // 10
                                                   bne(t0, s0, -10),  // back to 2
                                                   nop(),
                                               }});
    on_both_engines([&](EngineBoard& b) {
        const uint32_t end = load(b, program);
        b.cpu.set_cp0(12, 0x00008001u);  // IM7, IEc
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        ASSERT_EQ(b.cpu.pc(), end);
        EXPECT_EQ(b.cpu.gpr(t3), 3u) << "index 6 runs for odd t0 only";
        EXPECT_EQ(b.cpu.gpr(t5), 3u) << "index 9 runs where t1 was 0";

        run_into_the_timer(b, period);
        EXPECT_EQ(b.cpu.instructions(), period);
    });
}

INSTANTIATE_TEST_SUITE_P(EveryCycle, SideExitStopTest, ::testing::Range(1u, 40u));

// Loads in a row from one base register share one check of what they read.
// Where the base is not a present, aligned RAM span, the interpreter runs
// them as it would (and after a few such misses the block compiles again
// without the shared check): the same loads, faults and device reads.
struct LoadGroupCase {
    const char* name;
    uint32_t base;
    bool words_only;  // two word loads (a device's registers), else all sizes
};

const LoadGroupCase kLoadGroups[] = {
    {"ram", kData + 0x40, false},
    {"misaligned_base", kData + 0x42, false},
    {"untouched_page", 0x40200000u, false},
    {"into_an_untouched_page", 0x402FFFF8u, false},
    {"device", EngineBoard::kClockBase, true},
};

class LoadGroupTest : public JitEdgeTest, public ::testing::WithParamInterface<LoadGroupCase> {};

TEST_P(LoadGroupTest, SameLoadsAsTheInterpreter) {
    const LoadGroupCase c = GetParam();
    // The base comes from memory, so no block knows it; the loop stores, so
    // that it is no wait loop and runs compiled.
    std::vector<uint32_t> body = {lw(t1, 0, s0), lw(t2, 4, s0)};
    if (!c.words_only) {
        for (uint32_t w : {lhu(t3, 8, s0), lbu(t4, 13, s0), lb(t5, -1, s0), lw(s1, 12, s0)}) body.push_back(w);
    }
    const std::vector<uint32_t> loop =
        cat({body, {addu(t6, t6, t1), addu(t6, t6, t2), sw(t6, 0, s2), addiu(t0, t0, -1)}});
    const int back = -int(loop.size()) - 1;
    std::vector<uint32_t> tail = {bne(t0, zero, int16_t(back)), nop()};
    if (!c.words_only) {
        tail.push_back(lw(t7, 0, s0));
        tail.push_back(lw(s0, 4, s0));  // the last load of a group writes the base
    }
    const std::vector<uint32_t> program =
        cat({li(s3, kData + 0xF0), li(s2, kData + 0x100), {lw(s0, 0, s3), addiu(t0, zero, 40)}, loop, tail});
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        std::vector<uint32_t> data;
        for (uint32_t k = 0; k < 60; ++k) data.push_back(0x01020304u * (k + 1) ^ 0x80F00F08u);
        data.push_back(c.base);  // at kData + 0xF0
        b.place(kData, data);
        b.place(0x402FF000u, {1, 2, 3});  // the page before an untouched one
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
    });
}

INSTANTIATE_TEST_SUITE_P(Bases, LoadGroupTest, ::testing::ValuesIn(kLoadGroups),
                         [](const ::testing::TestParamInfo<LoadGroupCase>& info) {
                             return std::string(info.param.name);
                         });

// Stores in a row from one base register share the check too, which for a
// store also asks that no block depends on the page and nothing there was
// decoded: a group that writes new instructions over code that runs after
// it (in a loop, so that the block that holds them ran before) is seen as
// the interpreter sees it; one into a data page takes the shared check.
class StoreGroupTest : public JitEdgeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StoreGroupTest, WritesIntoCodeAndDataAsTheInterpreter) {
    const bool into_code = GetParam();
    // clang-format off
    const std::vector<uint32_t> program = cat({li(s3, kData + 0xF0), {
        lw(s4, 0, s3),  // the base, from memory
        addiu(t0, zero, 3),
        nop(),
        addiu(t5, t5, 1),  // 5: the loop; the stores may make this addiu t5, t5, 7
        nop(),
        lw(t1, 4, s3),
        lw(t2, 8, s3),
        sw(t1, 0, s4),
        sw(t2, 4, s4),
        sh(t1, -4, s4),  // the word before, which ran already
        sb(t2, -1, s4),
        addiu(t0, t0, -1),
        bne(t0, zero, -10),
        nop(),
    }});
    // clang-format on
    on_both_engines([&](EngineBoard& b) {
        // A first run into data compiles the blocks; the second stores
        // where its base says.
        load(b, program);
        b.place(kData + 0xF0, {kData + 0x40, addiu(t5, t5, 7), nop()});
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        ASSERT_EQ(b.cpu.gpr(t5), 3u);
        b.cpu.reset(kCode);
        b.place(kData + 0xF0, {into_code ? at_index(5) : kData + 0x80});
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        if (into_code) {
            EXPECT_EQ(b.cpu.gpr(t5), 1u + 7u + 7u) << "the rewritten word runs from the second time round";
        } else {
            EXPECT_EQ(b.cpu.gpr(t5), 3u);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Targets, StoreGroupTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "into_code" : "into_data");
});

struct TimerWrite {
    const char* name;
    uint32_t period_after;  // instructions after the store at which the new period elapses
};

const TimerWrite kTimerWrites[] = {
    {"already_past", 0},  // the count is past the new period: it elapses at once
    {"three_later", 3},
    {"at_the_block_end", 9},
};

void PrintTo(const TimerWrite& c, std::ostream* os) { *os << c.name; }

class TimerWriteInBlockTest : public JitEdgeTest, public ::testing::WithParamInterface<TimerWrite> {};

TEST_P(TimerWriteInBlockTest, InterruptFallsWhereTheNewPeriodSays) {
    // The timer runs from cycle 0 with a period far off; a store inside a
    // straight run shortens it, which moves the deadline under the block.
    const TimerWrite& c = GetParam();
    const size_t store_index = 8;
    const uint32_t period = c.period_after == 0 ? 1 : uint32_t(store_index + c.period_after);
    const size_t expected_epc_index = store_index + (c.period_after == 0 ? 1 : c.period_after);
    // clang-format off
    const auto program = cat({{lui(s1, 0xA000)}, li(t9, period), repeat(addiu(t0, t0, 1), 5), {sw(t9, 0x30, s1)},
                              // clang-format on
                              repeat(addiu(t0, t0, 1), 20)});
    on_both_engines([&](EngineBoard& b) {
        for (int pass = 0; pass < 2; ++pass) {  // the second pass meets compiled blocks
            SCOPED_TRACE(pass == 0 ? "first pass" : "second pass");
            load(b, program);
            b.cpu.set_cp0(12, 0x00008001u);  // IM7, IEc
            b.timer.write(IntervalTimer::kControl, 4, 0);
            b.timer.write(IntervalTimer::kFlag, 4, IntervalTimer::kElapsed);
            b.start_timer(1'000'000);
            ASSERT_EQ(b.run(b.sched.now() + 1'000), StopReason::Halted);
            EXPECT_EQ(b.cpu.pc(), kExceptionVector);
            EXPECT_EQ(exc_code(b), unsigned(kExcInt));
            EXPECT_EQ(b.cpu.cp0(14), at_index(expected_epc_index));
            EXPECT_EQ(b.cpu.gpr(t0), expected_epc_index - 4);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Table, TimerWriteInBlockTest, ::testing::ValuesIn(kTimerWrites),
                         [](const ::testing::TestParamInfo<TimerWrite>& info) { return std::string(info.param.name); });

struct EnablingWrite {
    const char* name;
    uint32_t status_before;  // Status as the run starts
    bool line7_raised;  // the timer's line is up from the start
    uint32_t setup;  // t0 = this before the block
    uint32_t enabling;  // the instruction that lets the interrupt in
};

const EnablingWrite kEnablingWrites[] = {
    {"mtc0_status_sets_IEc", 0x00008000u, true, 0x8001u, mtc0(t0, 12)},
    {"mtc0_status_unmasks_the_line", 0x00000001u, true, 0x8001u, mtc0(t0, 12)},
    {"mtc0_cause_raises_IP0", 0x00000101u, false, 0x0100u, mtc0(t0, 13)},
    {"rfe_restores_IEc", 0x00008004u, true, 0, rfe()},
};

void PrintTo(const EnablingWrite& c, std::ostream* os) { *os << c.name; }

class EnablingWriteTest : public JitEdgeTest, public ::testing::WithParamInterface<EnablingWrite> {};

TEST_P(EnablingWriteTest, PendingInterruptTakenRightAfterIt) {
    // A write to Status or Cause in the middle of a straight run lets a
    // pending interrupt in: it is taken before the next instruction.
    const EnablingWrite& c = GetParam();
    const size_t enabling_index = 6;
    const auto program =
        cat({li(t0, c.setup), repeat(addiu(t1, t1, 1), 4), {c.enabling}, repeat(addiu(t2, t2, 1), 10)});
    on_both_engines([&](EngineBoard& b) {
        for (int pass = 0; pass < 2; ++pass) {  // the second pass meets compiled blocks
            SCOPED_TRACE(pass == 0 ? "first pass" : "second pass");
            load(b, program);
            b.cpu.set_cp0(13, 0);
            b.cpu.set_cp0(12, c.status_before);
            if (c.line7_raised) b.irq.raise(7);
            ASSERT_EQ(b.run(b.sched.now() + 1'000), StopReason::Halted);
            b.irq.lower(7);
            EXPECT_EQ(b.cpu.pc(), kExceptionVector);
            EXPECT_EQ(exc_code(b), unsigned(kExcInt));
            EXPECT_EQ(b.cpu.cp0(14), at_index(enabling_index + 1));
            EXPECT_EQ(b.cpu.gpr(t1), 4u);
            EXPECT_EQ(b.cpu.gpr(t2), 0u) << "nothing after the write ran";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Table, EnablingWriteTest, ::testing::ValuesIn(kEnablingWrites),
                         [](const ::testing::TestParamInfo<EnablingWrite>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(JitEdgeTest, DeviceReadsInABlockSeeTheirOwnCycle) {
    // The timer counts one per cycle and the clock (at 1 MHz here) one
    // microsecond per cycle: each read returns the cycle it runs at. The
    // second pass runs the block compiled by the first.
    // clang-format off
    const auto program = cat({{lui(s1, 0xA000)}, repeat(addiu(t0, t0, 1), 5), {lw(t1, 0x20, s1)},
                              repeat(addiu(t0, t0, 1), 9), {lw(t2, 0x08, s1)}, {addiu(t0, t0, 1)},
                              // clang-format on
                              {lw(t3, 0x20, s1), lw(t4, 0x08, s1), nop()}});
    const uint32_t first_read = 6, second = 16, third = 18, fourth = 19;
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first pass" : "second pass");
            b.cpu.reset(kCode);
            const uint32_t start = uint32_t(b.sched.now());
            b.timer.write(IntervalTimer::kCount, 4, 0);
            b.timer.write(IntervalTimer::kPeriod, 4, 0);  // runs free, no interrupt
            b.timer.write(IntervalTimer::kControl, 4, IntervalTimer::kRun);
            ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
            EXPECT_EQ(b.cpu.gpr(t1), first_read);
            EXPECT_EQ(b.cpu.gpr(t2), start + second);
            EXPECT_EQ(b.cpu.gpr(t3), third);
            EXPECT_EQ(b.cpu.gpr(t4), start + fourth);
        }
    });
}

// A device that asks the CPU to stop whenever it is accessed, as a host
// port or a test hook does from a device callback.
class StopProbe : public Device {
public:
    static constexpr uint32_t kBase = 0xA0002000u;
    explicit StopProbe(Cpu& cpu) : cpu_(cpu) {}
    std::string_view name() const override { return "stop probe"; }
    bool read(uint32_t, unsigned, uint32_t& value) override {
        value = 0x5707;
        cpu_.stop();
        return true;
    }
    bool write(uint32_t, unsigned, uint32_t) override {
        cpu_.stop();
        return true;
    }

private:
    Cpu& cpu_;
};

class StopFromDeviceTest : public JitEdgeTest, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<std::unique_ptr<StopProbe>> probes_;  // outlive the boards they are mapped on
};

TEST_P(StopFromDeviceTest, RunStopsRightAfterTheAccess) {
    const bool by_load = GetParam();
    const size_t access_index = 6;
    // clang-format off
    const auto program = cat({li(s1, StopProbe::kBase), repeat(addiu(t1, t1, 1), 4),
                              {by_load ? lw(t3, 0, s1) : sw(t1, 0, s1)}, repeat(addiu(t2, t2, 1), 10)});
    // clang-format on
    on_both_engines([&](EngineBoard& b) {
        probes_.push_back(std::make_unique<StopProbe>(b.cpu));
        b.bus.map(StopProbe::kBase, 4, *probes_.back());
        for (int pass = 0; pass < 2; ++pass) {  // the second pass meets compiled blocks
            SCOPED_TRACE(pass == 0 ? "first pass" : "second pass");
            const uint32_t end = load(b, program);
            ASSERT_EQ(b.run(b.sched.now() + 1'000), StopReason::Stopped);
            EXPECT_EQ(b.cpu.pc(), at_index(access_index + 1));
            EXPECT_EQ(b.cpu.gpr(t1), 4u);
            EXPECT_EQ(b.cpu.gpr(t2), 0u) << "nothing after the access ran";
            EXPECT_EQ(b.cpu.instructions(), access_index + 1);
            ASSERT_EQ(b.run(b.sched.now() + 1'000), StopReason::Halted);
            EXPECT_EQ(b.cpu.pc(), end);
            EXPECT_EQ(b.cpu.gpr(t2), 10u);
            if (by_load) {
                EXPECT_EQ(b.cpu.gpr(t3), 0x5707u);
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(LoadOrStore, StopFromDeviceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "load" : "store");
                         });

// --- computed jumps to bad addresses ----------------------------------------

struct BadJump {
    const char* name;
    uint32_t target;
    bool link;
    unsigned code;
};

const BadJump kBadJumps[] = {
    {"jr_misaligned", kCode + 0x42, false, kExcAdEL}, {"jalr_misaligned", kCode + 0x401, true, kExcAdEL},
    {"jr_below_ram", 0x3FFFFFFCu, false, kExcIBE},    {"jalr_device_space", 0xA0000000u, true, kExcIBE},
    {"jr_past_ram", 0x80000000u, false, kExcIBE},
};

void PrintTo(const BadJump& c, std::ostream* os) { *os << c.name; }

class BadJumpTest : public JitEdgeTest, public ::testing::WithParamInterface<BadJump> {};

TEST_P(BadJumpTest, FaultsAtTheTarget) {
    const BadJump& c = GetParam();
    const size_t jump_index = 4;
    const auto program = cat({{addiu(t0, zero, 1), addiu(t1, zero, 2)},
                              li(s0, c.target),
                              {c.link ? jalr(ra, s0) : jr(s0), addiu(t2, zero, 3), addiu(t3, zero, 4)}});
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        b.cpu.set_cp0(8, 0x5A5A5A5A);
        b.cpu.set_gpr(ra, 0x1234);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.pc(), kExceptionVector);
        EXPECT_EQ(exc_code(b), c.code);
        EXPECT_EQ(b.cpu.cp0(14), c.target);
        EXPECT_EQ(b.cpu.cp0(13) & kCauseBd, 0u) << "the fetch at the target is no delay slot";
        EXPECT_EQ(b.cpu.cp0(8), c.code == kExcAdEL ? c.target : 0x5A5A5A5Au);
        EXPECT_EQ(b.cpu.gpr(t2), 3u) << "the delay slot ran";
        EXPECT_EQ(b.cpu.gpr(t3), 0u);
        EXPECT_EQ(b.cpu.gpr(ra), c.link ? at_index(jump_index + 2) : 0x1234u);
        EXPECT_EQ(b.cpu.instructions(), jump_index + 2);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, BadJumpTest, ::testing::ValuesIn(kBadJumps),
                         [](const ::testing::TestParamInfo<BadJump>& info) { return std::string(info.param.name); });

// --- lwl/lwr -------------------------------------------------------------------

class UnalignedWordTest : public JitEdgeTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(UnalignedWordTest, LwlLwrPairAssemblesTheWord) {
    // Bytes 00 11 22 33 44 55 66 77 from kData; the word at kData + offset.
    // The pair runs back to back (lwr merges with lwl's load in flight); the
    // instruction right after lwr still sees lwl's result only.
    const unsigned offset = GetParam();
    const uint64_t bytes = 0x0011223344556677ull;
    const uint32_t word = uint32_t(bytes >> (32 - 8 * offset));
    const uint32_t old = 0xDEADBEEFu;
    const uint32_t keep = offset == 0 ? 0u : (1u << (8 * offset)) - 1;
    const uint32_t lwl_only = (word & ~keep) | (old & keep);
    const auto program =
        cat({li(s0, kData),
             {lwl(t0, int16_t(offset), s0), lwr(t0, int16_t(offset + 3), s0), addu(t1, t0, zero), addu(t2, t0, zero)}});
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        b.place(kData, {uint32_t(bytes >> 32), uint32_t(bytes)});
        b.cpu.set_gpr(t0, old);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t0), word);
        EXPECT_EQ(b.cpu.gpr(t1), lwl_only) << "in lwr's load delay slot";
        EXPECT_EQ(b.cpu.gpr(t2), word);
    });
}

INSTANTIATE_TEST_SUITE_P(Offsets, UnalignedWordTest, ::testing::Values(0u, 1u, 2u, 3u));

TEST_F(JitEdgeTest, LwrTakesItsAddressFromTheRegisterLwlHasInFlight) {
    // lwr's base is the register lwl is loading: it still holds the address,
    // while the merge goes into lwl's value. The word at kData + 1.
    const auto program = cat({li(t0, kData), {lwl(t0, 1, t0), lwr(t0, 4, t0), nop()}});
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        b.place(kData, {0x00112233u, 0x44556677u});
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t0), 0x11223344u);
        EXPECT_EQ(b.cpu.exceptions(kExcDBE) + b.cpu.exceptions(kExcAdEL), 0u);
    });
}

// --- a load in flight when a run stops -------------------------------------

struct InFlightCase {
    const char* name;
    bool in_delay_slot;  // the load sits in a branch's slot; the stop is at the target, past a nop
    bool by_limit;  // the run stops at a cycle limit, not a breakpoint
    bool next_reads;  // the instruction at the stop reads the loaded register
};

const InFlightCase kInFlightCases[] = {
    {"breakpoint", false, false, false}, {"breakpoint_next_reads", false, false, true},
    {"cycle_limit", false, true, false}, {"cycle_limit_next_reads", false, true, true},
    {"delay_slot", true, false, false},  {"delay_slot_next_reads", true, false, true},
};

void PrintTo(const InFlightCase& c, std::ostream* os) { *os << c.name; }

class LoadInFlightTest : public JitEdgeTest, public ::testing::WithParamInterface<InFlightCase> {};

TEST_P(LoadInFlightTest, LandsAtTheStopUnlessTheNextInstructionCouldTell) {
    // A run stops right after a load. If the next instruction does not read
    // the register, the value has landed when run() returns; if it does, the
    // register keeps its old value, the next instruction sees that one, and
    // the load lands after it.
    const InFlightCase& c = GetParam();
    const uint32_t old = 0x0BADu, loaded = 0x600Du;
    const uint32_t next = c.next_reads ? addu(t2, t0, zero) : addiu(t2, zero, 2);
    const auto program =
        cat({li(s0, kData),
             {addiu(t1, zero, 1)},
             c.in_delay_slot ? std::vector<uint32_t>{b(2), lw(t0, 0, s0), nop()} : std::vector<uint32_t>{lw(t0, 0, s0)},
             {next, addu(t3, t0, zero)}});
    const size_t stop_index = c.in_delay_slot ? 6 : 4;
    on_both_engines([&](EngineBoard& b) {
        load(b, program);
        b.place(kData, {loaded});
        b.cpu.set_gpr(t0, old);
        if (c.by_limit) {
            ASSERT_EQ(b.run(stop_index), StopReason::Deadline);
        } else {
            b.cpu.add_breakpoint(at_index(stop_index));
            ASSERT_EQ(b.run(1'000'000), StopReason::Breakpoint);
        }
        ASSERT_EQ(b.cpu.pc(), at_index(stop_index));
        EXPECT_EQ(b.cpu.gpr(t0), c.next_reads ? old : loaded);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        if (c.next_reads) {
            EXPECT_EQ(b.cpu.gpr(t2), old) << "the next instruction saw the old value";
        }
        EXPECT_EQ(b.cpu.gpr(t0), loaded);
        EXPECT_EQ(b.cpu.gpr(t3), loaded);
    });
}

INSTANTIATE_TEST_SUITE_P(Table, LoadInFlightTest, ::testing::ValuesIn(kInFlightCases),
                         [](const ::testing::TestParamInfo<InFlightCase>& info) {
                             return std::string(info.param.name);
                         });

// --- switching engines ------------------------------------------------------------

TEST_F(JitEdgeTest, SwitchingTheTranslatorBetweenRuns) {
    // A loop stopped at a breakpoint each iteration, the engine flipped at
    // every stop; then the loop's code is changed by the host while the
    // translator is off and the program run again with it on.
    const size_t body = 1;
    const std::vector<uint32_t> program = {ori(s6, zero, 8),  addiu(t0, t0, 3),  addu(t1, t1, t0),
                                           addiu(s6, s6, -1), bne(s6, zero, -4), nop()};
    on_both_engines([&](EngineBoard& b) {
        const bool available = b.cpu.jit();
        load(b, program);
        b.cpu.add_breakpoint(at_index(body));
        unsigned stops = 0;
        StopReason r;
        while ((r = b.run(1'000'000)) == StopReason::Breakpoint) {
            ++stops;
            b.cpu.set_jit(!b.cpu.jit() && available);
            if (!available) {
                EXPECT_FALSE(b.cpu.jit());
            }
        }
        ASSERT_EQ(r, StopReason::Halted);
        EXPECT_EQ(stops, 8u);
        EXPECT_EQ(b.cpu.gpr(t0), 24u);
        EXPECT_EQ(b.cpu.gpr(t1), 108u);  // 3 + 6 + ... + 24

        b.cpu.set_jit(false);
        EXPECT_FALSE(b.cpu.jit());
        b.bus.poke_word(at_index(body), addiu(t0, t0, 5));
        b.cpu.clear_breakpoints();
        b.cpu.set_jit(available);
        EXPECT_EQ(b.cpu.jit(), available);
        b.cpu.reset(kCode);
        const uint64_t blocks_before = b.cpu.jit_blocks();
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t0), 40u) << "the host's change is seen";
        EXPECT_EQ(b.cpu.gpr(t1), 180u);
        if (available) {
            EXPECT_GT(b.cpu.jit_blocks(), blocks_before) << "the changed loop was compiled anew";
        }
    });
}

// With the checker on, blocks still run, but every hazard is reported, at
// the same pc on both engines: one in a load delay slot, one HI/LO write
// right after an mflo, and one at the second instruction of a block that a
// branch with an mflo in its delay slot leads to (the block must not hide
// it). The loop runs many times, so its blocks are compiled and reused.
TEST_F(JitEdgeTest, HazardModeReportsEveryHazardAndStillTranslates) {
    const auto program = cat({li(s0, kData),
                              li(s1, 40),
                              {
                                  // loop, at [4]:
                                  lw(t0, 0, s0),
                                  addu(t1, t0, zero),  // [5] reads t0 in the load delay slot of [4]
                                  mult(t1, t1),
                                  mflo(t2),
                                  mult(t2, t2),  // [8] writes LO within two of the mflo at [7]
                                  addiu(t4, zero, 1),
                                  addiu(t5, zero, 2),
                                  addu(t6, t4, t5),
                                  beq(zero, zero, 1),  // [12] to [14], with an mflo in its slot
                                  mflo(t3),  // [13]
                                  addu(t7, t6, t6),  // [14] a block starts here
                                  mult(t7, t7),  // [15] within two of the mflo at [13]
                                  addiu(s1, s1, -1),
                                  bne(s1, zero, -14),  // back to the loop
                                  nop(),
                              }});
    const std::vector<uint32_t> expected = {at_index(5), at_index(8), at_index(15)};
    on_both_engines([&](EngineBoard& b) {
        std::vector<uint32_t> reported;
        b.cpu.set_hazard_mode(HazardMode::Warn);
        b.cpu.set_hazard_handler([&](const Hazard& h) { reported.push_back(h.pc); });
        b.place(kData, {6});
        load(b, program);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        ASSERT_EQ(reported.size(), 3u * 40u);
        for (size_t k = 0; k < reported.size(); ++k) EXPECT_EQ(reported[k], expected[k % 3]) << "hazard " << k;
        EXPECT_EQ(b.cpu.gpr(t0), 6u);
        EXPECT_EQ(b.cpu.gpr(s1), 0u);
        if (b.cpu.jit()) {
            EXPECT_GT(b.cpu.jit_instructions(), 40u * 4u) << "stretches without hazards run translated";
        }
        b.cpu.set_hazard_mode(HazardMode::Off);
    });
}

// A small arena fills again and again: each time every block is dropped
// and compiling starts afresh, and the program's result does not change.
TEST_F(JitEdgeTest, AFullArenaIsEmptiedAndCompilingGoesOn) {
    std::vector<uint32_t> program = li(s1, 25);
    const size_t loop = program.size();
    for (int k = 0; k < 40; ++k) {  // forty little blocks, each ending in a branch to the next
        program.push_back(addiu(t0, t0, int16_t(k + 1)));
        program.push_back(addu(t1, t1, t0));
        program.push_back(beq(zero, zero, 1));
        program.push_back(nop());
    }
    program.push_back(addiu(s1, s1, -1));
    program.push_back(bne(s1, zero, int(loop) - int(program.size()) - 1));
    program.push_back(nop());
    on_both_engines([&](EngineBoard& b) {
        b.cpu.set_jit_code_bytes(4096);
        load(b, program);
        ASSERT_EQ(b.run(1'000'000), StopReason::Halted);
        EXPECT_EQ(b.cpu.gpr(t0), 25u * (40u * 41u / 2u));
        if (b.cpu.jit()) {
            EXPECT_GT(b.cpu.jit_flushes(), 10u) << "the arena never filled";
            EXPECT_GT(b.cpu.jit_instructions(), 25u * 40u * 2u);
        }
    });
}

TEST(JitEnvironmentTest, BoardsimJit0MakesTheInterpreterTheDefault) {
    // What the "interp." run of these tests relies on: a Cpu left to its
    // default interprets under BOARDSIM_JIT=0 and translates otherwise.
    Scheduler sched;
    IrqLines irq;
    Bus bus{sched};
    Cpu cpu{bus, sched, irq};
    const char* env = std::getenv("BOARDSIM_JIT");
    const bool off = env && (std::strcmp(env, "0") == 0 || std::strcmp(env, "off") == 0);
    EXPECT_EQ(cpu.jit(), Cpu::jit_supported() && !off);
    cpu.set_jit(false);
    EXPECT_FALSE(cpu.jit());
    cpu.set_jit(true);
    EXPECT_EQ(cpu.jit(), Cpu::jit_supported()) << "asked for, the translator runs where the host has one";
}

}  // namespace
}  // namespace boardsim
