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
#include <sstream>
#include <string>

#include "peers.h"
#include "random_sequence.h"
#include "test_program.h"

namespace boardsim::diff {
namespace {

constexpr size_t kBatchSize = 100;      // sequences per program: one assembler and qemu run
constexpr size_t kReportedPerBatch = 3;  // mismatches narrowed down to their instruction

uint64_t setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Test names and failure messages show the profile by its name.
}  // namespace
void PrintTo(const Profile& profile, std::ostream* os) { *os << profile.name; }
namespace {

struct Outcome {
    EndState qemu;
    EndState ours;
};

class DiffAgainstQemu : public ::testing::TestWithParam<Profile> {
protected:
    std::vector<Outcome> run_both(const std::vector<ProgramPart>& parts, const std::string& name) {
        std::string elf = peers_.build(program_source(parts), name);
        size_t bytes = parts.size() * kRecordBytes;
        std::vector<uint8_t> qemu = peers_.run_qemu(elf, bytes);
        std::vector<uint8_t> ours = peers_.run_ours(elf, bytes);
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < parts.size(); i++) outcomes.push_back({end_state(qemu, i), end_state(ours, i)});
        return outcomes;
    }

    Outcome run_prefix(const Sequence& s, size_t units) {
        return run_both({{&s, units}}, "narrow_" + std::to_string(s.seed) + "_" + std::to_string(units))[0];
    }

    // Bisects on the length of the prefix: the shortest prefix whose end
    // states differ ends in the instruction that went wrong.
    std::string narrow_down(const Sequence& s) {
        std::ostringstream report;
        report << "profile " << s.profile << " seed " << s.seed << ": ";
        Outcome full = run_prefix(s, s.units.size());
        if (full.qemu == full.ours) {
            report << "differs only inside its batch\n";
            return report.str();
        }
        Outcome empty = run_prefix(s, 0);
        if (empty.qemu != empty.ours) {
            report << "differs with no instructions at all (set-up or register dump)\n"
                   << describe_difference(empty.qemu, empty.ours);
            return report.str();
        }
        size_t same = 0, differs = s.units.size();
        Outcome at_difference = full;
        while (differs - same > 1) {
            size_t mid = same + (differs - same) / 2;
            Outcome o = run_prefix(s, mid);
            if (o.qemu == o.ours) {
                same = mid;
            } else {
                differs = mid;
                at_difference = o;
            }
        }
        const Unit& unit = s.units[differs - 1];
        std::string target = unit.target ? "<unit " + std::to_string(*unit.target) + ">" : "";
        report << "the state first differs after unit " << differs - 1 << ":\n"
               << unit_text(unit, target) << "end state of the sequence up to there:\n"
               << describe_difference(at_difference.qemu, at_difference.ours);
        return report.str();
    }

    Peers peers_;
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
        std::vector<ProgramPart> parts;
        for (const Sequence& s : batch) parts.push_back({&s, s.units.size()});

        std::vector<Outcome> outcomes = run_both(parts, std::string(profile.name) + "_" + std::to_string(start));
        size_t reported = 0;
        for (size_t i = 0; i < batch.size(); i++) {
            if (outcomes[i].qemu == outcomes[i].ours) continue;
            mismatches++;
            if (reported++ < kReportedPerBatch) ADD_FAILURE() << narrow_down(batch[i]);
        }
    }
    if (mismatches != 0) {
        peers_.keep();
        ADD_FAILURE() << mismatches << " of " << count << " sequences differ; programs kept in "
                      << peers_.folder();
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, DiffAgainstQemu, ::testing::ValuesIn(profiles()),
                         [](const ::testing::TestParamInfo<Profile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace boardsim::diff
