// Our CPU against a real peer: random MIPS I user-mode sequences run in
// Debian's qemu-mips and on our board must end with the same registers, HI,
// LO and data memory. One test per generator profile.
//
// Environment (defaults in brackets):
//   DIFF_SEQUENCES  sequences per profile [200]
//   DIFF_LENGTH     instructions per sequence [300]
//   DIFF_SEED       seed of the first sequence; the rest follow it [1]
// A mismatch names profile and seed; DIFF_SEED=<seed> DIFF_SEQUENCES=1 with
// --gtest_filter='*<profile>' repeats exactly that sequence. A long run:
// tests/diff/run-long.sh BUILD_DIR [N [FIRST_SEED]] (the profiles in parallel).
//
// Every address is the same in both machines (the program is linked at
// 0x40000000 and qemu-user maps it there), so all 32 registers are compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "comparison.h"
#include "random_sequence.h"

namespace boardsim::diff {
namespace {

constexpr size_t kBatchSize = 100;  // sequences per program: one assembler and qemu run
constexpr size_t kReportedPerBatch = 3;  // mismatches narrowed down to their instruction

uint64_t setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Test names and failure messages show the profile by its name.
}  // namespace
void PrintTo(const Profile& profile, std::ostream* os) { *os << profile.name; }
namespace {

class DiffAgainstQemu : public ::testing::TestWithParam<Profile> {
protected:
    Comparison comparison_;
};

TEST_P(DiffAgainstQemu, SequencesEndInTheSameState) {
    const Profile& profile = GetParam();
    const uint64_t count = setting("DIFF_SEQUENCES", 200);
    const uint64_t length = setting("DIFF_LENGTH", 300);
    const uint64_t first_seed = setting("DIFF_SEED", 1);

    size_t mismatches = 0;
    for (uint64_t start = 0; start < count; start += kBatchSize) {
        std::vector<Sequence> batch;
        for (uint64_t i = start; i < count && i < start + kBatchSize; i++)
            batch.push_back(generate_sequence(profile, first_seed + i, length));
        std::vector<SequencePrefix> prefixes;
        for (const Sequence& s : batch) prefixes.push_back({&s, s.units.size()});

        std::vector<Outcome> outcomes =
            comparison_.run(prefixes, std::string(profile.name) + "_" + std::to_string(start));
        size_t reported = 0;
        for (size_t i = 0; i < batch.size(); i++) {
            if (outcomes[i].agree()) continue;
            mismatches++;
            if (reported++ < kReportedPerBatch) ADD_FAILURE() << comparison_.narrow_down(batch[i]);
        }
    }
    if (mismatches != 0) {
        comparison_.peers().keep();
        ADD_FAILURE() << mismatches << " of " << count << " sequences differ; programs kept in "
                      << comparison_.peers().folder();
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, DiffAgainstQemu, ::testing::ValuesIn(profiles()),
                         [](const ::testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boardsim::diff
