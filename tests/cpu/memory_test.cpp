// Loads and stores of every width on the big-endian guest, unaligned
// word pieces, and the address errors of misaligned accesses.
#include "cpu_fixture.h"

namespace boardsim {
namespace {

using namespace enc;

// The first three bytes have their top bit set and the last does not, so sign and zero extension
// give different results. All eight bytes of the two words differ, which exposes a wrong byte
// lane.
constexpr uint32_t kWord0 = 0x8081827Fu;
constexpr uint32_t kWord1 = 0x01020304u;

struct LoadCase {
    const char* name;
    uint32_t insn;  // loads into t0 from s0
    uint32_t expect;
};

// EE bytes in an expected value are those the load must leave alone, since t0 starts as
// 0xEEEEEEEE. For example, lwl at kData + 5 puts 02 03 04 in the top three bytes and keeps the
// last EE, while lwr at the same address puts 01 02 in the bottom two.
const LoadCase kLoadCases[] = {
    {"lb sign-extends", lb(t0, 0, s0), 0xFFFFFF80u},
    {"lb last byte", lb(t0, 3, s0), 0x7Fu},
    {"lbu", lbu(t0, 1, s0), 0x81u},
    {"lh sign-extends", lh(t0, 0, s0), 0xFFFF8081u},
    {"lh upper half", lh(t0, 2, s0), 0xFFFF827Fu},
    {"lhu", lhu(t0, 2, s0), 0x827Fu},
    {"lw", lw(t0, 4, s0), kWord1},
    {"lw negative offset", lw(t0, -4, s1), kWord0},
    {"lwl offset 0 takes the word", lwl(t0, 4, s0), 0x01020304u},
    {"lwl offset 1", lwl(t0, 5, s0), 0x020304EEu},
    {"lwl offset 2", lwl(t0, 6, s0), 0x0304EEEEu},
    {"lwl offset 3", lwl(t0, 7, s0), 0x04EEEEEEu},
    {"lwr offset 0", lwr(t0, 4, s0), 0xEEEEEE01u},
    {"lwr offset 1", lwr(t0, 5, s0), 0xEEEE0102u},
    {"lwr offset 2", lwr(t0, 6, s0), 0xEE010203u},
    {"lwr offset 3 takes the word", lwr(t0, 7, s0), 0x01020304u},
};

class MemoryTest : public CpuFixture {
protected:
    void prepare(const std::vector<uint32_t>& code) {
        load_program(code);
        place(kData, {kWord0, kWord1});
        cpu.set_gpr(s0, kData);
        // s1 points at the second word so that an offset of -4 reaches kWord0, which checks that
        // offsets are sign-extended.
        cpu.set_gpr(s1, kData + 4);
        cpu.set_gpr(t0, 0xEEEEEEEEu);
        cpu.set_gpr(t1, 0xA1B2C3D4u);
    }
};

// MemoryTest already brings in the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class LoadTest : public MemoryTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ReadsBigEndian) {
    const LoadCase& c = GetParam();
    // The nop occupies the load's delay slot, so the value has landed before the program ends.
    prepare({c.insn, nop()});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(cpu.gpr(t0), c.expect) << c.name;
}

// Each table row becomes a test of its own with a fresh fixture, so no row sees registers or
// memory left by another.
INSTANTIATE_TEST_SUITE_P(Table, LoadTest, ::testing::ValuesIn(kLoadCases));

struct StoreCase {
    const char* name;
    uint32_t insn;  // stores t1 = A1B2C3D4 relative to s0, over kWord1 at offset 4
    uint32_t expect;  // the word at kData + 4 afterwards
};

// Bytes of 01020304 that survive in an expected value are those the store must not touch. swl at
// offset 1 writes the register's top three bytes, A1 B2 C3, from there to the end of the word and
// keeps 01. swr at offset 1 writes the low two, C3 D4, from the start of the word and keeps 03 04.
const StoreCase kStoreCases[] = {
    {"sb byte 0", sb(t1, 4, s0), 0xD4020304u},
    {"sb byte 3", sb(t1, 7, s0), 0x010203D4u},
    {"sh low half", sh(t1, 6, s0), 0x0102C3D4u},
    {"sh high half", sh(t1, 4, s0), 0xC3D40304u},
    {"sw", sw(t1, 4, s0), 0xA1B2C3D4u},
    {"swl offset 0 stores the word", swl(t1, 4, s0), 0xA1B2C3D4u},
    {"swl offset 1", swl(t1, 5, s0), 0x01A1B2C3u},
    {"swl offset 2", swl(t1, 6, s0), 0x0102A1B2u},
    {"swl offset 3", swl(t1, 7, s0), 0x010203A1u},
    {"swr offset 0", swr(t1, 4, s0), 0xD4020304u},
    {"swr offset 1", swr(t1, 5, s0), 0xC3D40304u},
    {"swr offset 2", swr(t1, 6, s0), 0xB2C3D404u},
    {"swr offset 3 stores the word", swr(t1, 7, s0), 0xA1B2C3D4u},
};

class StoreTest : public MemoryTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreTest, WritesBigEndian) {
    const StoreCase& c = GetParam();
    prepare({c.insn});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_completed();
    EXPECT_EQ(bus.peek_word(kData + 4), c.expect) << c.name;
    EXPECT_EQ(bus.peek_word(kData), kWord0) << c.name << ": neighbour untouched";
}

INSTANTIATE_TEST_SUITE_P(Table, StoreTest, ::testing::ValuesIn(kStoreCases));

TEST_F(MemoryTest, UnalignedPairCopiesAWord) {
    // lwl takes 81 82 7F from kData + 1 to 3, and lwr adds 01 from kData + 4. The nop fills lwr's
    // delay slot, so both stores see the merged word. They split it the same way, three bytes at
    // kData + 9 and one at kData + 12.
    prepare({lwl(t2, 1, s0), lwr(t2, 4, s0), nop(), swl(t2, 9, s0), swr(t2, 12, s0)});
    ASSERT_EQ(run(), StopReason::Halted);
    EXPECT_EQ(cpu.gpr(t2), 0x81827F01u);
    uint8_t bytes[4];
    // The buffer is uninitialised, so a failed read has to end the test before the comparisons.
    ASSERT_TRUE(bus.read_bytes(kData + 9, bytes, 4));
    EXPECT_EQ(bytes[0], 0x81);
    EXPECT_EQ(bytes[1], 0x82);
    EXPECT_EQ(bytes[2], 0x7F);
    EXPECT_EQ(bytes[3], 0x01);
}

struct MisalignedCase {
    const char* name;
    uint32_t insn;  // relative to s0 = kData
    // Repeats the offset encoded in insn, because the test needs it to work out the expected bad
    // address. The two must be changed together.
    uint32_t offset;
    uint32_t code;
};

// Halfword accesses fail only on odd addresses, word accesses on any address not divisible by
// four. The coprocessor forms lwc0 and swc0 follow the word rule and raise the same load and store
// codes.
const MisalignedCase kMisalignedCases[] = {
    {"lh odd", lh(t0, 1, s0), 1, kExcAdEL},    {"lhu odd", lhu(t0, 3, s0), 3, kExcAdEL},
    {"lw +1", lw(t0, 1, s0), 1, kExcAdEL},     {"lw +2", lw(t0, 2, s0), 2, kExcAdEL},
    {"lw +3", lw(t0, 3, s0), 3, kExcAdEL},     {"sh odd", sh(t1, 1, s0), 1, kExcAdES},
    {"sw +2", sw(t1, 2, s0), 2, kExcAdES},     {"lwc0 +1", lwc0(31, 1, s0), 1, kExcAdEL},
    {"swc0 +2", swc0(31, 2, s0), 2, kExcAdES},
};

class MisalignedTest : public MemoryTest, public ::testing::WithParamInterface<MisalignedCase> {};

TEST_P(MisalignedTest, RaisesAddressError) {
    const MisalignedCase& c = GetParam();
    // The leading nop moves the faulting instruction to kCode + 4, so a saved PC that merely held
    // the program's start would be caught.
    prepare({nop(), c.insn});
    ASSERT_EQ(run(), StopReason::Halted);
    expect_exception(c.code);
    EXPECT_EQ(cpu.cp0(8), kData + c.offset) << c.name;
    EXPECT_EQ(cpu.cp0(14), kCode + 4) << c.name;
    // Both checks run for every row: a faulting load must leave t0 at its fill value, and a
    // faulting store must leave the word at kData as it was.
    EXPECT_EQ(cpu.gpr(t0), 0xEEEEEEEEu) << c.name << ": no load";
    EXPECT_EQ(bus.peek_word(kData), kWord0) << c.name << ": no store";
}

INSTANTIATE_TEST_SUITE_P(Table, MisalignedTest, ::testing::ValuesIn(kMisalignedCases));

}  // namespace
}  // namespace boardsim
