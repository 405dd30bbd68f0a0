// Seeded random MIPS I user-mode sequences that any correct MIPS I core,
// with or without interlocks, must run to the same end state: no reads in a
// load delay slot, no HI/LO writes right after mfhi/mflo, no overflow traps,
// no zero divisors, memory only through the data base register, branches
// only forward.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::diff {

// Register $s7 holds the address of the sequence's data area throughout.
constexpr unsigned kDataBaseRegister = 23;
constexpr unsigned kDataBytes = 256;
constexpr unsigned kDataWords = kDataBytes / 4;

struct Instruction {
    std::string text;  // assembly; "%T" stands for the unit's branch target label
    uint32_t reads = 0;  // GPR bit masks
    uint32_t writes = 0;
    bool load = false;  // the result arrives one instruction late
    bool reads_hilo = false;  // mfhi, mflo
    bool writes_hilo = false;  // mult, multu, div, divu, mthi, mtlo
};

// Instructions that belong together and are emitted whole: a branch and its
// delay slot, the operand bounding in front of an add, ...
struct Unit {
    std::vector<Instruction> instructions;
    // Branch units: the index of a later unit; past the last unit is the end.
    std::optional<size_t> target;
};

enum class UnitKind {
    AluRegister,  // addu subu and or xor nor slt sltu
    AluTrapping,  // add sub, on operands halved first
    AluImmediate,  // addiu slti sltiu andi ori xori lui
    AddiTrapping,  // addi on a halved operand
    Shift,  // sll srl sra, the amount cycling through 0..31
    ShiftVariable,  // sllv srlv srav
    EdgeCompare,  // slt sltu slti sltiu on boundary values
    Load,  // lb lbu lh lhu lw
    Store,  // sb sh sw
    LoadPartial,  // lwl lwr at any byte offset
    StorePartial,  // swl swr at any byte offset
    MultiplyDivide,  // mult multu div divu
    MoveHiLo,  // mfhi mflo mthi mtlo
    Branch,  // beq bne blez bgtz bltz bgez bltzal bgezal
    Jump,  // j jal jr jalr
    kCount
};

struct Profile {
    std::string_view name;
    std::array<unsigned, static_cast<size_t>(UnitKind::kCount)> weights;
};

// The mixes the test runs, each stressing one area on top of a general mix.
const std::vector<Profile>& profiles();

struct Sequence {
    std::string_view profile;
    uint64_t seed = 0;
    std::array<uint32_t, 32> initial_gprs{};  // [0] and the data base are not used
    uint32_t initial_hi = 0;
    uint32_t initial_lo = 0;
    std::array<uint32_t, kDataWords> initial_data{};
    std::vector<Unit> units;
};

// At least `instructions` instructions of body.
Sequence generate_sequence(const Profile& profile, uint64_t seed, size_t instructions);

// The unit's instructions with the target label in place, one per line.
std::string unit_text(const Unit& unit, std::string_view target_label);

}  // namespace boardsim::diff
