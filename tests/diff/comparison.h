// Runs test programs in both machines and compares their end states; a
// sequence whose end states differ is narrowed down to the unit where they
// first differ.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "peers.h"
#include "random_sequence.h"
#include "test_program.h"

namespace boardsim::diff {

struct Outcome {
    EndState qemu;
    EndState ours;
    bool agree() const { return qemu == ours; }
};

class Comparison {
public:
    // Applied to our board after loading and before running: the self-check
    // uses it to plant a fault and see that the comparison finds it.
    using Patch = std::function<void(Harness&)>;
    void set_patch_for_ours(Patch patch) { patch_ = std::move(patch); }

    // One outcome per sequence prefix, in order.
    std::vector<Outcome> run(const std::vector<SequencePrefix>& prefixes, const std::string& name);

    // Bisects on the length of the prefix: the shortest prefix whose end
    // states differ ends in the unit that went wrong. Returns the report:
    // profile, seed, that unit, and both register files.
    std::string narrow_down(const Sequence& s);

    Peers& peers() { return peers_; }

private:
    Outcome run_prefix(const Sequence& s, size_t units);

    Peers peers_;
    Patch patch_;
};

}  // namespace boardsim::diff
