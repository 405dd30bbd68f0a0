// The generator itself: a reported seed must reproduce its sequence, each
// profile must really produce the instructions it exists for, and the rules
// that keep both machines in agreement must hold in what it emits.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "random_sequence.h"

namespace boardsim::diff {
namespace {

// Throws on an unknown name, so a renamed profile fails the test instead of leaving it with
// nothing to check.
const Profile& profile_named(std::string_view name) {
    for (const Profile& p : profiles())
        if (p.name == name) return p;
    throw std::invalid_argument("no profile " + std::string(name));
}

std::string mnemonic(const Instruction& i) { return i.text.substr(0, i.text.find(' ')); }

// Collects the mnemonics over seeds 1 to sequences, at least 300 instructions each. The range-for
// binds to a member of the temporary Sequence, which keeps the whole object alive for the loop.
std::set<std::string> mnemonics(std::string_view profile, unsigned sequences) {
    std::set<std::string> seen;
    for (uint64_t seed = 1; seed <= sequences; seed++)
        for (const Unit& u : generate_sequence(profile_named(profile), seed, 300).units)
            for (const Instruction& i : u.instructions) seen.insert(mnemonic(i));
    return seen;
}

TEST(RandomSequence, SameSeedSameSequence) {
    for (const Profile& p : profiles()) {
        Sequence a = generate_sequence(p, 42, 300);
        Sequence b = generate_sequence(p, 42, 300);
        Sequence c = generate_sequence(p, 43, 300);
        // The same label is used for all units, so the comparison covers the instructions and not
        // which unit a branch goes to.
        auto text = [](const Sequence& s) {
            std::string out;
            for (const Unit& u : s.units) out += unit_text(u, "T");
            return out;
        };
        EXPECT_EQ(text(a), text(b)) << p.name;
        EXPECT_EQ(a.initial_gprs, b.initial_gprs) << p.name;
        // Catches a generator that ignores its seed, which would pass the two checks above.
        EXPECT_NE(text(a), text(c)) << p.name;
    }
}

// The required mnemonics must all appear; others may appear as well, because each profile sits on
// the general mix.
struct Coverage {
    std::string_view profile;
    std::vector<std::string> required;
};

TEST(RandomSequence, EachProfileEmitsWhatItIsFor) {
    const Coverage table[] = {
        {"memory", {"lb", "lbu", "lh", "lhu", "lw", "lwl", "lwr", "sb", "sh", "sw", "swl", "swr"}},
        {"shifts", {"sll", "srl", "sra", "sllv", "srlv", "srav"}},
        {"compares", {"slt", "sltu", "slti", "sltiu", "add", "sub", "addi"}},
        {"multiply_divide", {"mult", "multu", "div", "divu", "mfhi", "mflo", "mthi", "mtlo"}},
        {"branches", {"beq", "bne", "blez", "bgtz", "bltz", "bgez", "bltzal", "bgezal", "j", "jal", "jr", "jalr"}},
        {"mixed", {"addu", "subu", "and", "or", "xor", "nor", "addiu", "andi", "ori", "xori", "lui"}},
    };
    for (const Coverage& c : table) {
        // 20 seeds give at least 6000 instructions per profile. The seeds are fixed, so a mnemonic
        // that is found once is found on each run of the same build.
        std::set<std::string> seen = mnemonics(c.profile, 20);
        for (const std::string& m : c.required) EXPECT_TRUE(seen.count(m)) << c.profile << " lacks " << m;
    }
}

TEST(RandomSequence, BranchesCarryLoadsAndStoresInDelaySlots) {
    unsigned loads = 0, stores = 0;
    for (uint64_t seed = 1; seed <= 10; seed++)
        for (const Unit& u : generate_sequence(profile_named("branches"), seed, 300).units) {
            if (!u.target) continue;
            // The delay slot is the last instruction of a unit with a target, also where lui and
            // addiu load a jump address first.
            const Instruction& slot = u.instructions.back();
            loads += slot.load;
            // The leading s alone would also count sll, slt or subu, so the data base operand is
            // required as well.
            stores += slot.text.rfind("s", 0) == 0 && slot.text.find("($23)") != std::string::npos;
        }
    EXPECT_GT(loads, 0u);
    EXPECT_GT(stores, 0u);
}

TEST(RandomSequence, ShiftsUseEveryAmount) {
    std::set<unsigned> amounts;
    for (const Unit& u : generate_sequence(profile_named("shifts"), 7, 300).units)
        for (const Instruction& i : u.instructions) {
            std::string m = mnemonic(i);
            // sllv, srlv and srav stay out: their last operand is a register, which stoul cannot
            // read. For sll $3,$4,17 the text after the last comma gives 17.
            if (m == "sll" || m == "srl" || m == "sra")
                amounts.insert(static_cast<unsigned>(std::stoul(i.text.substr(i.text.rfind(',') + 1))));
        }
    // The amounts emitted lie between 0 and 31, so 32 different ones mean that each occurred.
    EXPECT_EQ(amounts.size(), 32u);
}

// Walks the instructions in program order, as they run when no branch is
// taken, and checks the rules on each neighbour.
TEST(RandomSequence, KeepsTheHazardAndAddressingRules) {
    const uint32_t base = 1u << kDataBaseRegister;
    for (const Profile& p : profiles()) {
        for (uint64_t seed = 1; seed <= 20; seed++) {
            Sequence s = generate_sequence(p, seed, 300);
            // Tracked here independently of HazardState, so an error in the generator's own
            // bookkeeping shows up. The starting values stand for an empty history.
            uint32_t loaded = 0;
            long last_move_from = -10;
            long position = 0;
            for (size_t u = 0; u < s.units.size(); u++) {
                const Unit& unit = s.units[u];
                if (unit.target) {
                    EXPECT_GT(*unit.target, u) << p.name << " seed " << seed;
                }
                for (const Instruction& i : unit.instructions) {
                    std::string where = std::string(p.name) + " seed " + std::to_string(seed) + ": " + i.text;
                    EXPECT_EQ(loaded & (i.reads | i.writes), 0u) << where << " touches a loading register";
                    if (i.writes_hilo) {
                        EXPECT_GT(position - last_move_from, 2) << where;
                    }
                    EXPECT_EQ(i.writes & base, 0u) << where << " overwrites the data base";
                    // Finds memory operands only; %hi(%T) and %lo(%T) have no $ after the
                    // parenthesis.
                    if (i.text.find("($") != std::string::npos) {
                        EXPECT_NE(i.text.find("($23)"), std::string::npos) << where;
                    }
                    // A load into $0 leaves nothing in flight.
                    loaded = i.load ? (i.writes & ~1u) : 0;
                    if (i.reads_hilo) last_move_from = position;
                    position++;
                }
                // A branch's delay slot never touches HI/LO; after a load
                // there, the target's first instruction leaves its register alone.
                if (unit.target) {
                    const Instruction& slot = unit.instructions.back();
                    EXPECT_FALSE(slot.reads_hilo || slot.writes_hilo) << slot.text;
                    // A target past the last unit is the end of the sequence and has no
                    // instruction here to compare.
                    if (slot.load && *unit.target < s.units.size()) {
                        const Instruction& first = s.units[*unit.target].instructions.front();
                        EXPECT_EQ(slot.writes & ~1u & (first.reads | first.writes), 0u)
                            << p.name << " seed " << seed << ": " << slot.text << " then " << first.text;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace boardsim::diff
