// Code that changes: stores over instructions already run (and decoded),
// code copied into place at start-up, and host writes between runs.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

class CodeWriteTest : public CpuFixture {
protected:
    static constexpr uint32_t kSub = kCode + 0x400;

    // Loads the 32-bit constant into a register in two instructions.
    static std::vector<uint32_t> li(unsigned reg, uint32_t value) {
        return {lui(reg, uint16_t(value >> 16)), ori(reg, reg, uint16_t(value))};
    }
    static std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

TEST_F(CodeWriteTest, StoreOverAnInstructionAlreadyRun) {
    // Call the subroutine, patch its first instruction, call it again.
    place(kSub, {addiu(t0, t0, 1), jr(ra), nop()});
    load_program(
        cat({{jal(kSub), nop()}, li(s0, kSub), li(t9, addiu(t0, t0, 100)), {sw(t9, 0, s0), jal(kSub), nop()}}));
    place(kSub, {addiu(t0, t0, 1), jr(ra), nop()});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t0), 101u);
}

// Blocks that jump to each other go straight there once linked: a jal to
// the subroutine, its jr back to the word after the call. The loop rewrites
// both targets half way; every jump must then reach the new code, with the
// translator as without it.
TEST_F(CodeWriteTest, LinkedJumpsFollowTheirRewrittenTargets) {
    const uint32_t ret = kCode + 4 * 11;
    for (bool translate : {true, false}) {
        SCOPED_TRACE(translate ? "translated" : "interpreted");
        cpu.set_jit(translate);
        load_program(cat(
            {li(s0, kSub),
             li(s1, addiu(t0, t0, 100)),
             li(s4, ret),
             li(s3, addiu(t1, t1, 10)),
             {addiu(s2, zero, 5),
              // loop: the call, and the word it returns to
              jal(kSub), nop(), addiu(t1, t1, 1), addiu(s2, s2, -1),
              // after the second round, both targets change
              addiu(t2, s2, -3), bne(t2, zero, 3), nop(), sw(s1, 0, s0), sw(s3, 0, s4), bne(s2, zero, -10), nop()}}));
        place(kSub, {addiu(t0, t0, 1), jr(ra), nop()});
        for (unsigned r : {t0, t1}) cpu.set_gpr(r, 0);
        ASSERT_EQ(run(), StopReason::Halted);
        expect_completed();
        EXPECT_EQ(cpu.gpr(t0), 2u * 1 + 3u * 100);
        EXPECT_EQ(cpu.gpr(t1), 2u * 1 + 3u * 10);
    }
}

TEST_F(CodeWriteTest, ByteStoreIntoAnInstruction) {
    // addiu t0, t0, 1 -> addiu t0, t0, 0x7F01 by storing one byte of the immediate.
    place(kSub, {addiu(t0, t0, 1), jr(ra), nop()});
    load_program(cat({{jal(kSub), nop()}, li(s0, kSub), {addiu(t9, zero, 0x7F), sb(t9, 2, s0), jal(kSub), nop()}}));
    place(kSub, {addiu(t0, t0, 1), jr(ra), nop()});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t0), 1u + 0x7F01u);
}

TEST_F(CodeWriteTest, StoreToTheNextInstruction) {
    // The store replaces the very next instruction before it is fetched.
    const uint32_t patched_at = kCode + 4 * 6;
    load_program(cat({li(s0, patched_at), li(t9, addiu(t1, zero, 42)), {nop(), sw(t9, 0, s0)}, {addiu(t1, zero, 1)}}));
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t1), 42u);
}

TEST_F(CodeWriteTest, StubCopiedOverARunHandler) {
    // As the firmware's start-up does: copy a 4-word handler to the vector
    // and trap into it. A first trap runs (and decodes) the old handler.
    const uint32_t stub_src = kCode + 0x200;
    const std::vector<uint32_t> stub = {addiu(t5, zero, 0x77), b(-1), nop(), nop()};
    const std::vector<uint32_t> old_handler = {mfc0(k0, 14), nop(), addiu(k0, k0, 4), jr(k0), rfe()};
    // clang-format off
    load_program(cat({{syscall()}, li(s0, stub_src), li(s1, kExceptionVector), {addiu(t2, zero, 4)},
                      {lw(t3, 0, s0), addiu(s0, s0, 4), addiu(t2, t2, -1), sw(t3, 0, s1), bne(t2, zero, -5),
                       addiu(s1, s1, 4)},
                      {syscall()}}));
    // clang-format on
    place(stub_src, stub);
    place(kExceptionVector, old_handler);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.exceptions(kExcSys), 2u);
    EXPECT_EQ(cpu.gpr(t5), 0x77u);
    EXPECT_EQ(cpu.pc(), kExceptionVector + 4);
}

TEST_F(CodeWriteTest, HostWriteBetweenRuns) {
    ASSERT_EQ(run_program({addiu(t0, zero, 1)}), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t0), 1u);
    const uint32_t changed = addiu(t0, zero, 2);
    uint8_t bytes[4] = {uint8_t(changed >> 24), uint8_t(changed >> 16), uint8_t(changed >> 8), uint8_t(changed)};
    ASSERT_TRUE(bus.write_bytes(kCode, bytes, 4));
    cpu.reset(kCode);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t0), 2u);
    bus.poke_word(kCode, addiu(t0, zero, 3));
    cpu.reset(kCode);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t0), 3u);
}

TEST_F(CodeWriteTest, BusWriteAsADeviceDoes) {
    ASSERT_EQ(run_program({addiu(t0, zero, 1), addiu(t1, zero, 1)}), StopReason::Halted);
    ASSERT_TRUE(bus.write(kCode + 6, 2, 0x0044));  // the second immediate only
    cpu.reset(kCode);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t0), 1u);
    EXPECT_EQ(cpu.gpr(t1), 0x44u);
}

TEST_F(CodeWriteTest, ExecutionAcrossAPageBoundary) {
    const uint32_t edge = 0x4001FFF8u;
    place(edge, {addiu(t0, zero, 1), addiu(t1, zero, 2), addiu(t2, zero, 3), b(-1), nop()});
    cpu.reset(edge);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.pc(), edge + 12);
    EXPECT_EQ(cpu.gpr(t2), 3u);
}

TEST_F(CodeWriteTest, LoadAtTheEndOfAPageKeepsItsDelay) {
    const uint32_t edge = 0x4001FFFCu;
    place(kData, {0x5555u});
    place(edge, {lw(t0, 0, s0), or_(t1, t0, zero), or_(t2, t0, zero), b(-1), nop()});
    cpu.reset(edge);
    cpu.set_gpr(s0, kData);
    cpu.set_gpr(t0, 9);
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t1), 9u);
    EXPECT_EQ(cpu.gpr(t2), 0x5555u);
}

}  // namespace
}  // namespace boardsim
