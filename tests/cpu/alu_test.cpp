// Arithmetic, logic, shifts and the HI/LO unit: results for tables of
// operands, including the edges (sign, carry, overflow, divide by zero).
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

// Runs encoded instructions on the fixture's CPU and compares the registers they leave with values
// worked out by hand. Three tables, for plain results, overflow traps and HI/LO, each feed one
// parameterized test. Those tests load the code, put the operands in t0 and t1, run until the CPU
// halts, and then check that the program completed or trapped before reading registers. Two
// further tests run fixed programs for register zero and for the moves to HI and LO.
struct AluCase {
    const char* name;
    uint32_t insn;  // reads t0 (and t1), writes t2
    // b is put in t1 for every row, but rows with an immediate or a fixed shift amount never read
    // it and leave it 0.
    uint32_t a, b;
    uint32_t expect;
};

// Several rows differ only in how bits are extended. Shifting 0x80000010 right by 4 gives
// 0x08000001 with srl and 0xF8000001 with sra. sllv by 33 shifts by 33 & 31 = 1, so 1 becomes 2.
// The -1 of sltiu is first extended to 0xFFFFFFFF and then compared unsigned, so 0x7FFFFFFF is
// below it.
const AluCase kAluCases[] = {
    {"addu wraps", addu(t2, t0, t1), 0xFFFFFFFFu, 2, 1},
    {"add no overflow", add(t2, t0, t1), 0x7FFFFFFEu, 1, 0x7FFFFFFFu},
    {"add negative", add(t2, t0, t1), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu},
    {"subu borrows", subu(t2, t0, t1), 0, 1, 0xFFFFFFFFu},
    {"sub", sub(t2, t0, t1), 5, 7, 0xFFFFFFFEu},
    {"and", and_(t2, t0, t1), 0xF0F0FF00u, 0xFF00F0F0u, 0xF000F000u},
    {"or", or_(t2, t0, t1), 0xF0F00000u, 0x0000F0F0u, 0xF0F0F0F0u},
    {"xor", xor_(t2, t0, t1), 0xFFFF0000u, 0xF0F0F0F0u, 0x0F0FF0F0u},
    {"nor", nor(t2, t0, t1), 0xFFFF0000u, 0x000000FFu, 0x0000FF00u},
    {"slt signed true", slt(t2, t0, t1), 0xFFFFFFFFu, 0, 1},
    {"slt signed false", slt(t2, t0, t1), 0, 0xFFFFFFFFu, 0},
    {"sltu unsigned", sltu(t2, t0, t1), 0, 0xFFFFFFFFu, 1},
    {"sltu equal", sltu(t2, t0, t1), 7, 7, 0},
    {"sll", sll(t2, t0, 4), 0x80000001u, 0, 0x00000010u},
    {"srl is logical", srl(t2, t0, 4), 0x80000010u, 0, 0x08000001u},
    {"sra keeps the sign", sra(t2, t0, 4), 0x80000010u, 0, 0xF8000001u},
    {"sra by 31", sra(t2, t0, 31), 0x40000000u, 0, 0},
    {"sllv uses low 5 bits", sllv(t2, t0, t1), 1, 33, 2},
    {"srlv", srlv(t2, t0, t1), 0x80000000u, 31, 1},
    {"srav", srav(t2, t0, t1), 0x80000000u, 0x1F, 0xFFFFFFFFu},
    {"addiu sign-extends", addiu(t2, t0, -1), 0, 0, 0xFFFFFFFFu},
    {"addi", addi(t2, t0, -32768), 0x10000u, 0, 0x8000u},
    {"slti sign-extends", slti(t2, t0, -1), 0xFFFFFFFEu, 0, 1},
    {"sltiu compares unsigned after sign extension", sltiu(t2, t0, -1), 0x7FFFFFFFu, 0, 1},
    {"andi zero-extends", andi(t2, t0, 0x8001), 0xFFFFFFFFu, 0, 0x8001u},
    {"ori zero-extends", ori(t2, t0, 0x8000), 0x00010000u, 0, 0x00018000u},
    {"xori", xori(t2, t0, 0xFFFF), 0x1234F0F0u, 0, 0x12340F0Fu},
    {"lui", lui(t2, 0x8001), 0xFFFFFFFFu, 0, 0x80010000u},
};

// WithParamInterface adds GetParam to a fixture that is already a test class. A TEST_F on this
// class has no parameter and must not call GetParam.
class AluTest : public CpuFixture, public ::testing::WithParamInterface<AluCase> {};

TEST_P(AluTest, ComputesTheResult) {
    const AluCase& c = GetParam();
    load_program({c.insn});
    cpu.set_gpr(t0, c.a);
    cpu.set_gpr(t1, c.b);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t2), c.expect) << c.name;
    // Catches an instruction that writes its result to a source register instead of t2.
    EXPECT_EQ(cpu.gpr(t0), c.a) << "source untouched";
}

// Tests are numbered by table position, so a row inserted in the middle renumbers those after it.
// The row's name shows up through the failure messages.
INSTANTIATE_TEST_SUITE_P(Table, AluTest, ::testing::ValuesIn(kAluCases));

// Each write to zero is followed at once by an instruction that reads zero, so a 5 or 0x10000
// passed on to the next instruction would show in t0 or t1 even if the register itself still read
// 0.
TEST_F(AluTest, WritesToZeroAreDiscarded) {
    ASSERT_EQ(run_program({addiu(zero, zero, 5), addu(t0, zero, zero), lui(zero, 1), or_(t1, zero, zero)}),
              StopReason::Halted);
    EXPECT_EQ(cpu.gpr(zero), 0u);
    EXPECT_EQ(cpu.gpr(t0), 0u);
    EXPECT_EQ(cpu.gpr(t1), 0u);
}

struct OverflowCase {
    const char* name;
    uint32_t insn;
    uint32_t a, b;
};

// Each row's true result needs a 33rd bit: 0x7FFFFFFF + 1 would turn negative, and 0x80000000 - 1
// would turn positive. Subtracting 0xFFFFFFFF adds 1, so it overflows from 0x7FFFFFFF as well.
const OverflowCase kOverflowCases[] = {
    {"add positive", add(t2, t0, t1), 0x7FFFFFFFu, 1}, {"add negative", add(t2, t0, t1), 0x80000000u, 0xFFFFFFFFu},
    {"sub", sub(t2, t0, t1), 0x80000000u, 1},          {"sub of negative", sub(t2, t0, t1), 0x7FFFFFFFu, 0xFFFFFFFFu},
    {"addi", addi(t2, t0, 1), 0x7FFFFFFFu, 0},         {"addi negative", addi(t2, t0, -1), 0x80000000u, 0},
};

class OverflowTest : public CpuFixture, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(OverflowTest, TrapsWithoutWriting) {
    const OverflowCase& c = GetParam();
    load_program({c.insn});
    cpu.set_gpr(t0, c.a);
    cpu.set_gpr(t1, c.b);
    // A marker that no row's wrapped result equals, so a write made before the trap can't go
    // unnoticed.
    cpu.set_gpr(t2, 0xDEADBEEFu);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcOv);
    // Register 14 is EPC. The trapping instruction is the first word of the program, so EPC must
    // be kCode itself and not the address after it.
    EXPECT_EQ(cpu.cp0(14), kCode) << c.name;
    EXPECT_EQ(cpu.gpr(t2), 0xDEADBEEFu) << c.name;
    EXPECT_EQ(cpu.instructions(), 0u) << "the trapping instruction does not retire";
}

INSTANTIATE_TEST_SUITE_P(Table, OverflowTest, ::testing::ValuesIn(kOverflowCases));

struct HiLoCase {
    const char* name;
    uint32_t insn;  // t0 op t1 into HI/LO
    uint32_t a, b;
    // For a multiply these are the high and low words of the product; for a divide, hi is the
    // remainder and lo the quotient.
    uint32_t hi, lo;
};

// The remainder takes the dividend's sign: -7 / 2 gives lo = -3 and hi = -1. 0x80000000 / -1 has
// no 32-bit quotient and keeps 0x80000000 with remainder 0. The architecture leaves division by
// zero undefined; these rows fix this CPU's answer, with the dividend in hi and, for div, -1 or 1
// in lo by the dividend's sign.
const HiLoCase kHiLoCases[] = {
    {"mult positive", mult(t0, t1), 0x10000, 0x10000, 1, 0},
    {"mult negative", mult(t0, t1), 0xFFFFFFFFu, 2, 0xFFFFFFFFu, 0xFFFFFFFEu},
    {"mult min", mult(t0, t1), 0x80000000u, 0x80000000u, 0x40000000u, 0},
    {"multu", multu(t0, t1), 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 1},
    {"div", div(t0, t1), 7, 2, 1, 3},
    {"div truncates toward zero", div(t0, t1), uint32_t(-7), 2, uint32_t(-1), uint32_t(-3)},
    {"div negative divisor", div(t0, t1), 7, uint32_t(-2), 1, uint32_t(-3)},
    {"div overflow", div(t0, t1), 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    {"div by zero, positive", div(t0, t1), 5, 0, 5, 0xFFFFFFFFu},
    {"div by zero, negative", div(t0, t1), uint32_t(-5), 0, uint32_t(-5), 1},
    {"divu", divu(t0, t1), 0xFFFFFFFFu, 16, 15, 0x0FFFFFFFu},
    {"divu by zero", divu(t0, t1), 0x80000005u, 0, 0x80000005u, 0xFFFFFFFFu},
};

class HiLoTest : public CpuFixture, public ::testing::WithParamInterface<HiLoCase> {};

TEST_P(HiLoTest, ProducesHiAndLo) {
    const HiLoCase& c = GetParam();
    load_program({c.insn, nop(), nop(), mfhi(t2), mflo(t3)});
    cpu.set_gpr(t0, c.a);
    cpu.set_gpr(t1, c.b);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t2), c.hi) << c.name;
    EXPECT_EQ(cpu.gpr(t3), c.lo) << c.name;
    // Reading the registers directly as well tells a wrong result from a wrong mfhi or mflo, and
    // shows that the moves leave the pair unchanged.
    EXPECT_EQ(cpu.hi(), c.hi);
    EXPECT_EQ(cpu.lo(), c.lo);
}

INSTANTIATE_TEST_SUITE_P(Table, HiLoTest, ::testing::ValuesIn(kHiLoCases));

TEST_F(HiLoTest, MoveToHiAndLo) {
    // The two values differ, so swapping HI and LO anywhere on the way would fail both checks.
    ASSERT_EQ(run_program({lui(t0, 0x1234), ori(t1, zero, 0x5678), mthi(t0), mtlo(t1), nop(), mfhi(t2), mflo(t3)}),
              StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t2), 0x12340000u);
    EXPECT_EQ(cpu.gpr(t3), 0x5678u);
}

}  // namespace
}  // namespace boardsim
