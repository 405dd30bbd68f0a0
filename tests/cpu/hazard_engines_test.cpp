// The HI/LO rule of the hazard checker over translated code and skipped
// wait loops, held to the interpreter: the two instructions after an
// mfhi/mflo faulting, ending a block or letting an interrupt in, an
// mfhi/mflo in a delay slot, timer interrupts falling anywhere in a loop of
// them, and clock polls that multiply. The exception handler's first
// instruction writes HI, so an exception taken within two instructions of
// an mfhi/mflo is a hazard reported at the vector and one taken later is
// none: a count gone wrong at a block's edge shows there. Each case runs
// translating, interpreting and interpreting without skipping wait loops,
// warning (every report, in order) and stopping at the first report (the
// same pc and cycle).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jit_board_pair.h"
#include "support/mips_encode.h"

namespace boardsim {
namespace {

using namespace enc;

constexpr uint32_t kCode = 0x40001000u;
constexpr uint32_t kData = 0x40008000u;
constexpr uint32_t kHole = 0x10000000u;  // neither RAM nor a device: a bus error
constexpr uint32_t kDevicePage = 0xA0000000u;
constexpr uint32_t kCauseIp0 = 0x100u;
constexpr uint32_t kStatus = 0x8101u;  // IM7 (the timer), IM0 and IEc
constexpr int kAtVector = -1;  // a report at the handler's first word
// The clock counts its microseconds on a 50 MHz CPU clock, so a poll of it
// has iterations to skip.
constexpr uint64_t kClockCpuHz = 50'000'000;
const std::vector<RamRange> kRam = {{kCode, 0x100}, {kData, 0x10}};

// The loop around a case's body: s1 counts its rounds; the body starts at
// word 2.
constexpr uint32_t body_at(size_t i) { return kCode + uint32_t(4 * (2 + i)); }

// An interrupt restarts the timer's count (the next one falls due a full
// period after the handler), acknowledges it and returns to EPC; a fault
// returns past the faulting instruction, or past the branch and its slot.
std::vector<uint32_t> handler() {
    const int16_t flag = int16_t(EngineBoard::kTimerBase + IntervalTimer::kFlag - kDevicePage);
    const int16_t count = int16_t(EngineBoard::kTimerBase + IntervalTimer::kCount - kDevicePage);
    return {
        mthi(zero),  // the HI/LO write: a hazard within two of an mfhi/mflo
        mfc0(k0, 13),
        mfc0(k1, 14),
        mtc0(zero, 13),  // the software interrupt bits off
        andi(gp, k0, 0x7C),
        beq(gp, zero, 6),  // ExcCode 0: to the interrupt path
        lui(gp, uint16_t(kDevicePage >> 16)),
        bgez(k0, 2),  // BD clear: step one instruction
        addiu(k1, k1, 4),
        addiu(k1, k1, 4),
        jr(k1),
        rfe(),
        sw(zero, count, gp),
        ori(k0, zero, IntervalTimer::kElapsed),
        sw(k0, flag, gp),
        jr(k1),
        rfe(),
    };
}

struct EdgeCase {
    const char* name;
    std::vector<uint32_t> body;
    // Where each round reports, in order (body indexes, or kAtVector).
    std::vector<int> per_round;
    unsigned rounds = 4;
    uint32_t timer_period = 0;
    // Reports come, as many as the interpreter makes (timer interrupts, or
    // a wait loop that reports every time round); per_round is empty.
    bool some = false;
    // A wait loop that skips: the translating board skips cycles.
    bool skips = false;
};

std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A poll of the clock's microseconds (s4 holds the device page) until 40
// have passed, after the words `before`: the loop's head is the first word
// of `head` (or the load of the clock into t0 when there are none), `loop`
// follows the load (its first word in the load's delay slot), then t0 is
// compared with the target in t5, and the caller adds the branch's slot.
std::vector<uint32_t> clock_poll(std::vector<uint32_t> loop, std::vector<uint32_t> head = {},
                                 std::vector<uint32_t> before = {}) {
    const int16_t us = int16_t(EngineBoard::kClockBase + Clock::kMicroseconds - kDevicePage);
    std::vector<uint32_t> body = cat({{lw(t5, us, s4), nop(), addiu(t5, t5, 40)}, before});
    const int at = int(body.size());
    body = cat({body, head, {lw(t0, us, s4)}, loop});
    body.push_back(sltu(t4, t0, t5));
    body.push_back(bne(t4, zero, at - int(body.size()) - 1));  // back to the head
    return body;
}

const EdgeCase kCases[] = {
    {"a store two after mflo", {mult(t1, t2), mflo(t3), addu(t4, t3, t3), sw(t4, 0, s0)}, {}},
    {"a bus error two after mflo", {mflo(t3), addu(t4, t3, t3), lw(t5, 0, s2)}, {}},
    {"a bus error right after mflo", {mflo(t3), lw(t5, 0, s2), nop()}, {kAtVector}},
    {"an address error two after mfhi, in a delay slot", {mfhi(t3), beq(zero, zero, 1), lw(t5, 1, s0), nop()}, {}},
    {"a bus error on a store right after mflo", {mflo(t3), sw(t5, 0, s2), nop()}, {kAtVector}},
    {"an interrupt let in two after mflo", {mflo(t3), addu(t4, t3, t3), mtc0(t6, 13), nop()}, {}},
    {"an interrupt let in right after mflo", {mflo(t3), mtc0(t6, 13), nop(), nop()}, {kAtVector}},
    // s5 holds the address of the body's last word, a nop: the store ends
    // the block that was compiled from it.
    {"a store into the block's code two after mfhi", {mfhi(t3), or_(t4, t3, zero), sw(zero, 0, s5), nop()}, {}},
    {"mult two after mflo", {mflo(t3), addu(t4, t3, t3), mult(t1, t2)}, {2}},
    {"mflo in a jr's delay slot, mult at the target",
     {lui(t7, uint16_t(body_at(5) >> 16)), ori(t7, t7, uint16_t(body_at(5))), jr(t7), mflo(t3), nop(), mult(t1, t2)},
     {5}},
    {"mflo in a branch's delay slot, mult second at the target",
     {beq(zero, zero, 2), mflo(t3), nop(), addu(t4, t3, t3), mult(t1, t2)},
     {4}},
    {"timer interrupts every 7 cycles among mfhi/mflo",
     {mult(t1, t2), mflo(t3), addu(t4, t3, t1), sw(t4, 0, s0), mfhi(t5), beq(zero, zero, 1), mflo(t7), nop(),
      lw(t8, 0, s0), mfhi(t9), sw(t9, 4, s0)},
     {},
     60,
     7,
     true},
    {"timer interrupts every 13 cycles among mfhi/mflo",
     {divu(t1, t2), mfhi(t3), mflo(t4), addu(t5, t3, t4), lw(t8, 0, s0), mult(t5, t1), mflo(t7), subu(t9, t7, t3),
      sb(t9, 8, s0), bne(t9, zero, 1), mfhi(t3), nop()},
     {},
     60,
     13,
     true},
    // The loop's last word is the branch's delay slot.
    {"a clock poll that multiplies",
     cat({clock_poll({nop(), mult(t0, t1), mflo(t3)}), {nop()}}),
     {},
     3,
     0,
     false,
     true},
    {"a clock poll with mfhi in the slot, mthi three on",
     cat({clock_poll({nop(), mthi(t1)}), {mfhi(t3)}}),
     {},
     3,
     0,
     false,
     true},
    {"a clock poll with mult right after its mflo",
     cat({clock_poll({nop(), mflo(t3), mult(t0, t1)}), {nop()}}),
     {},
     3,
     0,
     true},
    {"a clock poll with mfhi in the slot, mthi two on",
     cat({clock_poll({mthi(t1), nop()}), {mfhi(t3)}}),
     {},
     3,
     0,
     true},
    {"a clock poll with mfhi in the slot, mthi at its head",
     cat({clock_poll({nop()}, {mthi(t1)}), {mfhi(t3)}}),
     {},
     3,
     0,
     true},
    // A report in its first time round only, each round: the mfhi before it.
    {"mfhi just before a clock poll, mthi right after its head",
     cat({clock_poll({mthi(t1), nop()}, {}, {mfhi(t3)}), {nop()}}),
     {5},
     3,
     0,
     false,
     true},
};

struct Outcome {
    StopReason stop;
    std::vector<std::string> reports;  // pc: message
};

class HazardEdgeTest : public ::testing::TestWithParam<EdgeCase> {
protected:
    // Returns where the loop ends (a breakpoint).
    static uint32_t load(EngineBoard& b, const EdgeCase& c) {
        std::vector<uint32_t> code = {lui(s1, 0), ori(s1, s1, uint16_t(c.rounds))};
        code.insert(code.end(), c.body.begin(), c.body.end());
        code.push_back(addiu(s1, s1, -1));
        code.push_back(bne(s1, zero, -int(c.body.size()) - 2));
        code.push_back(nop());
        const uint32_t end = kCode + uint32_t(4 * code.size());
        code.push_back(self_loop());
        code.push_back(nop());
        b.place(kExceptionVector, handler());
        b.place(kCode, code);
        b.place(kData, {3, 5, 7});
        b.cpu.reset(kCode);
        b.cpu.set_cp0(12, kStatus);
        b.cpu.set_gpr(s0, kData);
        b.cpu.set_gpr(s2, kHole);
        b.cpu.set_gpr(s5, body_at(c.body.size() - 1));
        b.cpu.set_gpr(t1, 7);
        b.cpu.set_gpr(t2, 9);
        b.cpu.set_gpr(t6, kCauseIp0);
        b.cpu.set_gpr(s4, kDevicePage);
        b.cpu.add_breakpoint(end);
        if (c.timer_period) b.start_timer(c.timer_period);
        return end;
    }

    static Outcome run(EngineBoard& b, const EdgeCase& c, HazardMode mode) {
        Outcome o;
        b.cpu.set_hazard_mode(mode);
        b.cpu.set_hazard_handler([&](const Hazard& h) {
            char at[16];
            std::snprintf(at, sizeof at, "0x%08x", h.pc);
            o.reports.push_back(std::string(at) + ": " + h.message);
        });
        const uint32_t end = load(b, c);
        o.stop = b.run(2'000'000);
        if (o.stop == StopReason::Breakpoint) {
            EXPECT_EQ(b.cpu.pc(), end);
        }
        return o;
    }
};

TEST_P(HazardEdgeTest, TranslatorReportsWhatTheInterpreterReports) {
    const EdgeCase& c = GetParam();
    EngineBoard translating(true, kClockCpuHz), interpreting(false, kClockCpuHz), skipless(false, kClockCpuHz);
    skipless.cpu.set_wait_loop_skipping(false);
    const Outcome t = run(translating, c, HazardMode::Warn);
    const Outcome i = run(interpreting, c, HazardMode::Warn);
    const Outcome n = run(skipless, c, HazardMode::Warn);
    EXPECT_EQ(t.stop, StopReason::Breakpoint);
    EXPECT_EQ(i.stop, StopReason::Breakpoint);
    EXPECT_EQ(n.stop, StopReason::Breakpoint);
    EXPECT_EQ(t.reports, i.reports);
    EXPECT_EQ(n.reports, i.reports);
    EXPECT_EQ(engine_differences(translating, interpreting, kRam), "");
    EXPECT_EQ(engine_differences(skipless, interpreting, kRam), "");
    if (c.skips) {
        EXPECT_GT(translating.cpu.wait_loop_cycles_skipped(), 0u) << "the wait loop was not skipped";
    }
    if (c.timer_period) {
        EXPECT_GT(interpreting.timer.expiries(), c.rounds) << "the timer hardly ran";
    }
    if (c.some) {
        EXPECT_FALSE(i.reports.empty()) << "nothing reported";
    } else {
        std::vector<uint32_t> expected;
        for (unsigned r = 0; r < c.rounds; ++r)
            for (int at : c.per_round) expected.push_back(at == kAtVector ? kExceptionVector : body_at(size_t(at)));
        std::vector<uint32_t> reported;
        for (const std::string& s : i.reports) reported.push_back(uint32_t(std::stoul(s.substr(0, 10), nullptr, 16)));
        EXPECT_EQ(reported, expected);
    }
    if (translating.cpu.jit() && !c.skips) {
        EXPECT_GT(translating.cpu.jit_instructions(), translating.cpu.instructions() / 3) << "too little translated";
    }
}

TEST_P(HazardEdgeTest, ErrorModeStopsBothEnginesAtTheSameCycle) {
    const EdgeCase& c = GetParam();
    EngineBoard translating(true, kClockCpuHz), interpreting(false, kClockCpuHz);
    const Outcome t = run(translating, c, HazardMode::Error);
    const Outcome i = run(interpreting, c, HazardMode::Error);
    EXPECT_EQ(t.stop, i.stop);
    EXPECT_EQ(t.reports, i.reports);
    EXPECT_EQ(engine_differences(translating, interpreting, kRam), "");
    if (c.some) {
        EXPECT_EQ(i.stop, StopReason::Hazard);
    } else if (!c.per_round.empty()) {
        ASSERT_EQ(i.stop, StopReason::Hazard);
        const int first = c.per_round.front();
        EXPECT_EQ(interpreting.cpu.pc(), first == kAtVector ? kExceptionVector : body_at(size_t(first)));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HazardEdgeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace boardsim
