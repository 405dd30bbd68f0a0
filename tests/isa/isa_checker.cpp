/*
 * Decodes a listing and follows control flow one or two instructions past each load and HI/LO
 * read, looking for hazards. Program is the read-only side: it decodes every word and answers
 * which instructions can run next. Checker walks the instructions in listing order, asks Program
 * for successors and collects findings. Both keep references, so the listing must outlive Program,
 * and Program must outlive Checker.
 */
#include "isa_checker.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "mips1_rules.h"

namespace boardsim::isa {
namespace {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Index i means the same instruction in listing_ and decoded_, and index_ maps an address back to
// it. If an address occurs twice, emplace keeps the first.
class Program {
public:
    explicit Program(const std::vector<ListedInsn>& listing) : listing_(listing) {
        for (size_t i = 0; i < listing.size(); ++i) {
            decoded_.push_back(decode_mips1(listing[i].word, listing[i].address));
            index_.emplace(listing[i].address, i);
        }
    }

    size_t size() const { return listing_.size(); }
    const ListedInsn& listed(size_t i) const { return listing_[i]; }
    const Mips1Insn& insn(size_t i) const { return decoded_[i]; }

    // What runs right after instruction i. `known` is false when that cannot
    // be told from the image (after the delay slot of jr / jalr).
    struct Successors {
        // Listing indices, not addresses. A branch aimed just past its own delay slot puts the
        // same index here twice.
        std::vector<size_t> next;
        bool known = true;
    };
    Successors successors(size_t i) const {
        Successors s;
        const uint32_t pc = listing_[i].address;
        // A transfer takes effect after its delay slot, so the instruction before i decides where
        // i leads. With beq at 0x40000000 aimed at 0x40000010, the slot at 0x40000004 leads to
        // 0x40000008 and 0x40000010, while the beq itself leads only to its slot.
        const auto branch = at(pc - 4);
        if (branch && is_transfer(insn(*branch).flow)) {
            const Mips1Insn& b = insn(*branch);
            switch (b.flow) {
                case Flow::Branch:
                    add(s, pc + 4);
                    add(s, b.target);
                    break;
                case Flow::AlwaysBranch:
                case Flow::Jump: add(s, b.target); break;
                default: s.known = false; break;
            }
            return s;
        }
        add(s, pc + 4);  // an ordinary instruction, or the delay slot of a transfer
        return s;
    }

    std::string describe(size_t i) const {
        const ListedInsn& l = listing_[i];
        return (l.symbol.empty() ? "" : "<" + l.symbol + "> ") + l.text;
    }

private:
    static bool is_transfer(Flow f) { return f != Flow::Next; }
    std::optional<size_t> at(uint32_t address) const {
        const auto it = index_.find(address);
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }
    // An address outside the listing adds no successor and leaves `known` true.
    void add(Successors& s, uint32_t address) const {
        if (const auto i = at(address)) s.next.push_back(*i);
    }

    const std::vector<ListedInsn>& listing_;
    std::vector<Mips1Insn> decoded_;
    std::map<uint32_t, size_t> index_;
};

class Checker {
public:
    explicit Checker(const Program& p) : p_(p) {}

    std::vector<Finding> run() {
        for (size_t i = 0; i < p_.size(); ++i) {
            const Mips1Insn& insn = p_.insn(i);
            if (!insn.allowed) {
                report(i, std::string("not MIPS I: ") + std::string(insn.why_not));
                continue;
            }
            if (insn.delayed_write >= 0) check_load_delay(i);
            if (insn.reads_hilo) check_hilo(i);
        }
        // Empties the member, so run() is good for one call per Checker.
        return std::move(findings_);
    }

private:
    void check_load_delay(size_t load) {
        const Mips1Insn& l = p_.insn(load);
        const uint32_t reg_bit = 1u << l.delayed_write;
        const auto succ = p_.successors(load);
        if (!succ.known) {
            report(load, "loads $" + std::to_string(l.delayed_write) +
                             " in the delay slot of a jump through a register: the next "
                             "instruction is unknown");
            return;
        }
        for (size_t next : succ.next) {
            const Mips1Insn& n = p_.insn(next);
            // A forbidden successor already has its own finding from run().
            if (!n.allowed || !(n.reads & reg_bit)) continue;
            // Bits 16 to 20 are the successor's rt. After lwl into $2, lwr into $2 is exempt, but
            // lwr v1,3(v0) has rt = 3 and reads $2 as its base, so it is reported.
            const bool merging_pair = l.partial_word_load && n.partial_word_load &&
                                      ((p_.listed(next).word >> 16) & 0x1F) == static_cast<uint32_t>(l.delayed_write);
            if (merging_pair) continue;
            report(next, "reads $" + std::to_string(l.delayed_write) + " in the load delay slot of " +
                             hex(p_.listed(load).address) + " (" + p_.describe(load) + ")");
        }
    }

    void check_hilo(size_t mf) {
        const auto first = p_.successors(mf);
        if (!first.known) {
            report(mf,
                   "reads HI/LO in the delay slot of a jump through a register: the next "
                   "two instructions are unknown");
            return;
        }
        // Walks two steps along every path: a is the first instruction after the read, b the
        // second. The finding is placed on the writer, and its text names the read.
        for (size_t a : first.next) {
            flag_hilo_write(mf, a);
            const auto second = p_.successors(a);
            if (!second.known) {
                report(mf,
                       "reads HI/LO before a jump through a register's delay slot: the "
                       "second instruction after it is unknown");
                continue;
            }
            for (size_t b : second.next) flag_hilo_write(mf, b);
        }
    }

    void flag_hilo_write(size_t mf, size_t writer) {
        if (p_.insn(writer).allowed && p_.insn(writer).writes_hilo) {
            report(writer, "writes HI/LO within two instructions of " + hex(p_.listed(mf).address) + " (" +
                               p_.describe(mf) + ")");
        }
    }

    void report(size_t i, std::string problem) {
        const uint32_t address = p_.listed(i).address;
        // The key includes the message, so one writer too close to two different reads still gets
        // two findings. The set takes a copy of problem, which leaves the string intact for the
        // move below.
        if (!seen_.emplace(address, problem).second) return;  // reached by two paths
        findings_.push_back({address, p_.describe(i), std::move(problem)});
    }

    const Program& p_;
    std::vector<Finding> findings_;
    std::set<std::pair<uint32_t, std::string>> seen_;
};

}  // namespace

std::vector<Finding> check_listing(const std::vector<ListedInsn>& listing) {
    const Program program(listing);
    return Checker(program).run();
}

}  // namespace boardsim::isa
