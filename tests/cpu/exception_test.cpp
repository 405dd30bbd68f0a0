// Exception entry: Cause, EPC, BD, BadVAddr and the KU/IE stack for each
// kind the board raises; reserved and coprocessor encodings; rfe.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

constexpr uint32_t kStatusBefore = 0x0000FF0Du;  // IM all; KUp, IEp, IEc set
constexpr uint32_t kStatusAfter = 0x0000FF34u;  // pushed: p moved to o, c to p, c clear

class ExceptionTest : public CpuFixture {
protected:
    void run_faulting(const std::vector<uint32_t>& code) {
        load_program(code);
        cpu.set_cp0(12, kStatusBefore);
        ASSERT_EQ(run(), StopReason::Halted);
    }
};

struct TrapCase {
    const char* name;
    std::vector<uint32_t> code;  // faults at index 1
    uint32_t code_expected;
};

const TrapCase kTrapCases[] = {
    {"syscall", {nop(), syscall()}, kExcSys},
    {"break", {nop(), brk()}, kExcBp},
    {"reserved", {nop(), 0x7C000000u}, kExcRI},
    {"overflow", {lui(t0, 0x7FFF), add(t1, t0, t0)}, kExcOv},
    {"bus error on load", {lui(t0, 0x9000), lw(t1, 0, t0)}, kExcDBE},
    {"bus error on store", {lui(t0, 0xC000), sw(t1, 0, t0)}, kExcDBE},
    {"kseg0 is not RAM here", {lui(t0, 0x8000), lw(t1, 0, t0)}, kExcDBE},
};

class TrapTest : public ExceptionTest, public ::testing::WithParamInterface<TrapCase> {};

TEST_P(TrapTest, EntersTheVector) {
    const TrapCase& c = GetParam();
    run_faulting(c.code);
    expect_exception(c.code_expected);
    EXPECT_EQ(cpu.cp0(14), kCode + 4) << c.name;
    EXPECT_EQ(cpu.cp0(13) & 0x80000000u, 0u) << c.name << ": not in a delay slot";
    EXPECT_EQ(cpu.cp0(12), kStatusAfter) << c.name;
    EXPECT_EQ(cpu.exceptions(c.code_expected), 1u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, TrapTest, ::testing::ValuesIn(kTrapCases));

TEST_F(ExceptionTest, InADelaySlotPointsAtTheBranch) {
    run_faulting({nop(), b(5), syscall()});
    expect_exception(kExcSys);
    EXPECT_EQ(cpu.cp0(14), kCode + 4);
    EXPECT_NE(cpu.cp0(13) & 0x80000000u, 0u);
}

TEST_F(ExceptionTest, NotTakenBranchSlotIsStillADelaySlot) {
    run_faulting({bne(zero, zero, 5), brk()});
    expect_exception(kExcBp);
    EXPECT_EQ(cpu.cp0(14), kCode);
    EXPECT_NE(cpu.cp0(13) & 0x80000000u, 0u);
}

TEST_F(ExceptionTest, FetchOutsideRamIsAnInstructionBusError) {
    run_faulting({lui(t0, 0xA000), jr(t0), addiu(t1, zero, 1)});
    expect_exception(kExcIBE);
    EXPECT_EQ(cpu.cp0(14), 0xA0000000u);
    EXPECT_EQ(cpu.gpr(t1), 1u) << "the slot ran before the fetch failed";
}

TEST_F(ExceptionTest, RunStartingOutsideRamFaultsOnTheFirstFetch) {
    for (HazardMode mode : {HazardMode::Off, HazardMode::Warn}) {
        load_program({});
        cpu.set_hazard_mode(mode);
        cpu.set_pc(0x00000100u);  // low addresses: where no page is cached
        ASSERT_EQ(run(), StopReason::Halted);
        expect_exception(kExcIBE);
        EXPECT_EQ(cpu.cp0(14), 0x00000100u);
    }
}

TEST_F(ExceptionTest, MisalignedFetchIsAnAddressError) {
    run_faulting({lui(t0, uint16_t(kCode >> 16)), ori(t0, t0, uint16_t(kCode + 0x42)), jr(t0), nop()});
    expect_exception(kExcAdEL);
    EXPECT_EQ(cpu.cp0(14), kCode + 0x42);
    EXPECT_EQ(cpu.cp0(8), kCode + 0x42);
}

TEST_F(ExceptionTest, RfePopsTheStack) {
    // A handler that notes Status and returns past the syscall.
    load_program({syscall(), addiu(t0, zero, 1)});
    place(kExceptionVector, {mfc0(k1, 12), mfc0(k0, 14), nop(), addiu(k0, k0, 4), jr(k0), rfe()});
    cpu.set_cp0(12, 0x0000FF27u);  // o = KU only, p = IE only, c = KU and IE
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.pc(), program_end_);
    EXPECT_EQ(cpu.gpr(t0), 1u);
    EXPECT_EQ(cpu.gpr(k1), 0x0000FF1Cu) << "entry: p -> o, c -> p, c cleared";
    EXPECT_EQ(cpu.cp0(12), 0x0000FF17u) << "rfe: p -> c, o -> p, o kept";
}

const uint32_t kReservedEncodings[] = {
    0x50000000u,  // beql
    0x54000000u,  // bnel
    0x58000000u,  // blezl
    0x5C000000u,  // bgtzl
    0x04020000u,  // bltzl
    0x04130000u,  // bgezall
    0x04080000u,  // tgei
    0x00000034u,  // teq
    0x00000030u,  // tge
    0x0000000Au,  // movz
    0x0000000Bu,  // movn
    0x0000000Fu,  // sync
    0x00000001u,  // movci
    0x0000002Cu,  // dadd
    0x00000038u,  // dsll
    0x70000002u,  // mul (SPECIAL2)
    0x70000020u,  // clz
    0x70000000u,  // madd
    0x7C000000u,  // SPECIAL3 (ext)
    0x60000000u,  // daddi
    0x9C000000u,  // lwu
    0xDC000000u,  // ld
    0xFC000000u,  // sd
    0xD4000000u,  // ldc1
    0xF4000000u,  // sdc1
    0xBC000000u,  // cache
    0xB0000000u,  // sdl
    0x42000018u,  // eret
    0x42000002u,  // tlbwi
    0x42000001u,  // tlbr
    0x42000024u,  // CP0 function next to the cache functions
    0x40400000u,  // cfc0
    0x41000000u,  // bc0f
};

class ReservedTest : public ExceptionTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReservedTest, RaisesReservedInstruction) {
    run_faulting({nop(), GetParam()});
    expect_exception(kExcRI);
    EXPECT_EQ(cpu.cp0(14), kCode + 4);
}

INSTANTIATE_TEST_SUITE_P(Table, ReservedTest, ::testing::ValuesIn(kReservedEncodings));

struct UnusableCase {
    uint32_t insn;
    unsigned cop;
};

const UnusableCase kUnusableCases[] = {
    {0x46000000u, 1},  // add.s
    {0x44020000u, 1},  // mfc1
    {0x48000000u, 2},  // mfc2
    {0x4C800000u, 3},  // mtc3
    {0xC4000000u, 1},  // lwc1
    {0xC8000000u, 2},  // lwc2
    {0xCC000000u, 3},  // lwc3
    {0xE4000000u, 1},  // swc1
    {0xE8000000u, 2},  // swc2
    {0xEC000000u, 3},  // swc3
};

class UnusableTest : public ExceptionTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableTest, RaisesCoprocessorUnusableWithItsNumber) {
    run_faulting({nop(), GetParam().insn});
    expect_exception(kExcCpU);
    EXPECT_EQ((cpu.cp0(13) >> 28) & 3, GetParam().cop);
    EXPECT_EQ(cpu.cp0(14), kCode + 4);
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableTest, ::testing::ValuesIn(kUnusableCases));

TEST_F(ExceptionTest, CoprocessorUsableBitsDoNotEnableMissingCoprocessors) {
    load_program({0x46000000u});
    cpu.set_cp0(12, 0xF0000000u);
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(kExcCpU);
}

}  // namespace
}  // namespace boardsim
