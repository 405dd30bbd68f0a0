/*
 * Runs a batch of sequence prefixes as one program on both machines and pairs the results by
 * position. A sequence that disagrees can then be narrowed down: prefixes of it are built and run
 * alone until the unit where agreement ends is found.
 */
#include "comparison.h"

#include <sstream>

namespace boardsim::diff {

std::vector<Outcome> Comparison::run(const std::vector<SequencePrefix>& prefixes, const std::string& name) {
    std::string elf = peers_.build(program_source(prefixes), name);
    // Each prefix accounts for one record, so record i in both dumps belongs to prefixes[i].
    size_t bytes = prefixes.size() * kRecordBytes;
    std::vector<uint8_t> qemu = peers_.run_qemu(elf, bytes);
    std::vector<uint8_t> ours = peers_.run_ours(elf, bytes, patch_);
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < prefixes.size(); i++) outcomes.push_back({end_state(qemu, i), end_state(ours, i)});
    return outcomes;
}

Outcome Comparison::run_prefix(const Sequence& s, size_t units) {
    return run({{&s, units}}, "narrow_" + std::to_string(s.seed) + "_" + std::to_string(units))[0];
}

std::string Comparison::narrow_down(const Sequence& s) {
    std::ostringstream report;
    report << "profile " << s.profile << " seed " << s.seed << ": ";
    Outcome full = run_prefix(s, s.units.size());
    if (full.agree()) {
        report << "differs only inside its batch\n";
        return report.str();
    }
    Outcome empty = run_prefix(s, 0);
    if (!empty.agree()) {
        report << "differs with no instructions at all (set-up or register dump)\n"
               << describe_difference(empty.qemu, empty.ours);
        return report.str();
    }
    // Throughout the search the prefix of length same agrees and the one of length differs does
    // not; the two runs above establish both ends. With 300 units the first probe is 150, and if
    // that agrees the next is 225.
    size_t same = 0, differs = s.units.size();
    Outcome at_difference = full;
    while (differs - same > 1) {
        size_t mid = same + (differs - same) / 2;
        Outcome o = run_prefix(s, mid);
        if (o.agree()) {
            same = mid;
        } else {
            differs = mid;
            at_difference = o;
        }
    }
    // differs counts units, so the last one in that prefix sits at index differs - 1.
    const Unit& unit = s.units[differs - 1];
    std::string target = unit.target ? "<unit " + std::to_string(*unit.target) + ">" : "";
    report << "the state first differs after unit " << differs - 1 << ":\n"
           << unit_text(unit, target) << "end state of the sequence up to there:\n"
           << describe_difference(at_difference.qemu, at_difference.ours);
    return report.str();
}

}  // namespace boardsim::diff
