// The comparison must be able to fail: with one opcode planted wrong in our
// board's copy of the programs, it has to see the difference and narrow it
// down to a unit that holds that opcode.
#include <gtest/gtest.h>

#include <algorithm>

#include "comparison.h"

namespace boardsim::diff {
namespace {

constexpr uint32_t kFunctionSltu = 0x2b;  // function codes of the register-register group
constexpr uint32_t kFunctionSlt = 0x2a;

// Every sltu becomes slt on our side only.
void plant_slt_for_sltu(Harness& h) {
    const uint32_t end = h.address_of(kReportSymbol);
    for (uint32_t a = h.address_of("_start"); a < end; a += 4) {
        uint32_t w = h.read_word(a);
        if ((w >> 26) == 0 && (w & 0x3f) == kFunctionSltu) h.write_word(a, (w & ~0x3fu) | kFunctionSlt);
    }
}

TEST(Comparison, FindsAndNamesAPlantedFault) {
    const Profile& compares =
        *std::find_if(profiles().begin(), profiles().end(), [](const Profile& p) { return p.name == "compares"; });
    std::vector<Sequence> sequences;
    for (uint64_t seed = 1; seed <= 10; seed++) sequences.push_back(generate_sequence(compares, seed, 300));
    std::vector<SequencePrefix> prefixes;
    for (const Sequence& s : sequences) prefixes.push_back({&s, s.units.size()});

    Comparison faithful;
    for (const Outcome& o : faithful.run(prefixes, "faithful")) ASSERT_TRUE(o.agree());

    Comparison planted;
    planted.set_patch_for_ours(plant_slt_for_sltu);
    std::vector<Outcome> outcomes = planted.run(prefixes, "planted");
    auto first = std::find_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return !o.agree(); });
    ASSERT_NE(first, outcomes.end()) << "no sequence noticed slt in place of sltu";

    std::string report = planted.narrow_down(sequences[first - outcomes.begin()]);
    EXPECT_NE(report.find("the state first differs after unit"), std::string::npos) << report;
    EXPECT_NE(report.find("sltu"), std::string::npos) << report;
    EXPECT_NE(report.find("<-- differs"), std::string::npos) << report;
}

}  // namespace
}  // namespace boardsim::diff
