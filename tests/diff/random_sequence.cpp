#include "random_sequence.h"

#include <map>
#include <random>
#include <stdexcept>

namespace boardsim::diff {
namespace {

constexpr uint32_t bit(unsigned reg) { return 1u << reg; }
constexpr uint32_t kLinkRegister = 31;
constexpr size_t kMaxBranchDistance = 6;  // in units

// Values where signed and unsigned comparison, sign extension and carries
// turn over.
constexpr uint32_t kEdgeValues[] = {
    0x00000000u, 0x00000001u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x80000001u,
    0x7FFFFFFEu, 0xFFFF8000u, 0x00007FFFu, 0x00008000u, 0xFFFF7FFFu, 0x0000FFFFu,
};
constexpr uint16_t kEdgeImmediates[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE};

std::string reg(unsigned r) { return "$" + std::to_string(r); }
std::string offset_base(unsigned offset) { return std::to_string(offset) + "(" + reg(kDataBaseRegister) + ")"; }

// The masks must match the text, because the hazard checks look at the masks and never at the
// assembly.
Instruction three_register(std::string_view op, unsigned rd, unsigned rs, unsigned rt) {
    return {std::string(op) + " " + reg(rd) + "," + reg(rs) + "," + reg(rt), bit(rs) | bit(rt), bit(rd)};
}

// The immediate as the assembler wants it: signed for the arithmetic forms,
// unsigned for the logical ones.
Instruction immediate(std::string_view op, unsigned rt, unsigned rs, uint16_t imm) {
    // The three logical forms zero-extend their immediate and the others sign-extend it, sltiu
    // included. 0xFFFF is thus printed as 65535 for ori and as -1 for addiu.
    bool is_logical = op == "andi" || op == "ori" || op == "xori";
    long value = is_logical ? static_cast<long>(imm) : static_cast<long>(static_cast<int16_t>(imm));
    return {std::string(op) + " " + reg(rt) + "," + reg(rs) + "," + std::to_string(value), bit(rs), bit(rt)};
}

Instruction shift(std::string_view op, unsigned rd, unsigned rt, unsigned amount) {
    return {std::string(op) + " " + reg(rd) + "," + reg(rt) + "," + std::to_string(amount), bit(rt), bit(rd)};
}

Instruction lui(unsigned rt, uint16_t imm) { return {"lui " + reg(rt) + "," + std::to_string(imm), 0, bit(rt)}; }

Instruction load(std::string_view op, unsigned rt, unsigned offset) {
    // lwl and lwr merge into the old register value: they read it.
    bool merges = op == "lwl" || op == "lwr";
    Instruction i{std::string(op) + " " + reg(rt) + "," + offset_base(offset),
                  bit(kDataBaseRegister) | (merges ? bit(rt) : 0u), bit(rt)};
    i.load = true;
    return i;
}

Instruction store(std::string_view op, unsigned rt, unsigned offset) {
    return {std::string(op) + " " + reg(rt) + "," + offset_base(offset), bit(kDataBaseRegister) | bit(rt), 0};
}

Instruction hilo_write(std::string text, uint32_t reads) {
    Instruction i{std::move(text), reads, 0};
    i.writes_hilo = true;
    return i;
}

// What the instructions so far mean for the next one, in program order.
struct HazardState {
    uint32_t loading = 0;  // the register a load is still on its way to
    // The start of -10 lies far enough back that a HI/LO write at position 0 passes.
    long last_move_from = -10;  // position of the last mfhi/mflo
    long position = 0;

    // Moves past `i`; false if `i` breaks a rule.
    bool advance(const Instruction& i) {
        // With mfhi at position 5, a HI/LO write at 6 or 7 is refused and one at 8 is allowed. The
        // state moves on even when a rule is broken, so a caller that may reject a unit must try
        // it on a copy.
        bool ok = (loading & (i.reads | i.writes)) == 0 && !(i.writes_hilo && position - last_move_from <= 2);
        // $0 is masked out because nothing ever arrives there, so the next instruction may use it
        // freely.
        loading = i.load ? (i.writes & ~1u) : 0;
        if (i.reads_hilo) last_move_from = position;
        position++;
        return ok;
    }
};

// Holds the history of a single sequence, so a new sequence needs a new object. The profile is
// kept by reference and must outlive it.
class Generator {
public:
    Generator(const Profile& profile, uint64_t seed) : profile_(profile), rng_(seed) {}

    // The seed is only recorded here; the constructor has already fed it to the random engine.
    Sequence run(uint64_t seed, size_t instructions) {
        Sequence s;
        s.profile = profile_.name;
        s.seed = seed;
        for (unsigned r = 1; r < 32; r++) s.initial_gprs[r] = initial_value();
        s.initial_gprs[kDataBaseRegister] = 0;
        s.initial_hi = initial_value();
        s.initial_lo = initial_value();
        for (uint32_t& w : s.initial_data) w = initial_value();

        size_t emitted = 0;
        // The count may overshoot, since units are kept whole: with 299 of 300 emitted and a
        // four-instruction unit next, the result has 303.
        while (emitted < instructions) {
            Unit unit = acceptable_unit(s.units.size());
            accept(unit);
            emitted += unit.instructions.size();
            s.units.push_back(std::move(unit));
        }
        return s;
    }

private:
    uint32_t random32() { return static_cast<uint32_t>(rng_()); }
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T, size_t N>
    T pick(const T (&table)[N]) {
        return table[below(N)];
    }

    // Of ten draws, about six give a random word, two a small number from -8 to 8 (below(17) is 0
    // to 16) and two a boundary value.
    uint32_t initial_value() {
        unsigned kind = below(10);
        if (kind < 6) return random32();
        if (kind < 8) return static_cast<uint32_t>(static_cast<int32_t>(below(17)) - 8);
        return pick(kEdgeValues);
    }

    // Any register may be read; $0 is written now and then (the write must vanish).
    unsigned source() { return below(32); }
    unsigned destination() {
        if (chance(3)) return 0;
        return scratch();
    }
    // A register that really holds what is put into it.
    unsigned scratch() {
        // Draws 1 to 31 and repeats on the data base register, which has to stay intact for memory
        // accesses and for storing the results at the end. $31 is allowed.
        unsigned r;
        do r = 1 + below(31);
        while (r == kDataBaseRegister);
        return r;
    }
    uint16_t imm16() { return chance(25) ? pick(kEdgeImmediates) : static_cast<uint16_t>(random32()); }

    // The roll walks down the weights: with 10, 3, 8 in front, a roll of 11 passes the first as 1
    // and lands in the second. Refused units are drawn again, so the emitted mix can differ from
    // the weights.
    UnitKind pick_kind() {
        unsigned total = 0;
        for (unsigned w : profile_.weights) total += w;
        unsigned roll = below(total);
        for (size_t k = 0; k < profile_.weights.size(); k++) {
            if (roll < profile_.weights[k]) return static_cast<UnitKind>(k);
            roll -= profile_.weights[k];
        }
        throw std::logic_error("profile without weights");
    }

    // A unit that keeps the hazard rules against what came before it.
    Unit acceptable_unit(size_t index) {
        for (int attempt = 0; attempt < 100; attempt++) {
            Unit u = make_unit(pick_kind(), index);
            if (fits(u, index)) return u;
        }
        // sll $0,$0,0 is a nop. It touches only $0 and no HI/LO, so it breaks no hazard rule and
        // generation cannot get stuck.
        return Unit{{shift("sll", 0, 0, 0)}, std::nullopt};
    }

    // Runs the unit through a copy of the hazard state, so a refused unit leaves no trace in it.
    // HI/LO needs checking only on the fall-through path: on a taken branch, the branch and its
    // delay slot already put two instructions between an earlier mfhi or mflo and the target.
    bool fits(const Unit& u, size_t index) const {
        // Reached from a branch whose delay slot loads: the first instruction
        // here is the one after that load, too.
        auto arriving = loading_at_target_.find(index);
        if (arriving != loading_at_target_.end()) {
            const Instruction& first = u.instructions.front();
            if (arriving->second & (first.reads | first.writes)) return false;
        }
        HazardState after = hazards_;
        for (const Instruction& i : u.instructions)
            if (!after.advance(i)) return false;
        return true;
    }

    // Must be called for a unit before the next one is built. Several branches can share a target,
    // so their loading registers are merged; targets lie ahead, so the entry is complete when that
    // unit is tested.
    void accept(const Unit& u) {
        for (const Instruction& i : u.instructions) hazards_.advance(i);
        const Instruction& last = u.instructions.back();
        if (u.target && last.load) loading_at_target_[*u.target] |= last.writes & ~1u;
    }

    Unit make_unit(UnitKind kind, size_t index) {
        switch (kind) {
            case UnitKind::AluRegister: return {{alu_register()}, std::nullopt};
            case UnitKind::AluTrapping: return alu_trapping();
            case UnitKind::AluImmediate: return {{alu_immediate()}, std::nullopt};
            case UnitKind::AddiTrapping: {
                // Half of a 32-bit value lies between -0x40000000 and 0x3FFFFFFF, so adding a
                // 16-bit immediate cannot overflow. If this is $0, addi reads zero, which cannot
                // overflow either.
                unsigned halved = destination();
                return {{shift("sra", halved, source(), 1), immediate("addi", destination(), halved, imm16())},
                        std::nullopt};
            }
            case UnitKind::Shift: return {{next_shift()}, std::nullopt};
            case UnitKind::ShiftVariable: {
                static constexpr std::string_view ops[] = {"sllv", "srlv", "srav"};
                return {{three_register(pick(ops), destination(), source(), source())}, std::nullopt};
            }
            case UnitKind::EdgeCompare: return edge_compare();
            case UnitKind::Load: return {{sized_load()}, std::nullopt};
            case UnitKind::Store: return {{sized_store()}, std::nullopt};
            case UnitKind::LoadPartial:
                // lwl and lwr touch only bytes of the aligned word that holds the address, so any
                // offset from 0 to 255 is allowed and stays in the data area.
                return {{load(chance(50) ? "lwl" : "lwr", destination(), below(kDataBytes))}, std::nullopt};
            case UnitKind::StorePartial:
                return {{store(chance(50) ? "swl" : "swr", source(), below(kDataBytes))}, std::nullopt};
            case UnitKind::MultiplyDivide: return multiply_divide();
            case UnitKind::MoveHiLo: return move_hilo();
            case UnitKind::Branch: return branch(index);
            case UnitKind::Jump: return jump(index);
            case UnitKind::kCount: break;
        }
        throw std::logic_error("unknown unit kind");
    }

    Instruction alu_register() {
        static constexpr std::string_view ops[] = {"addu", "subu", "and", "or", "xor", "nor", "slt", "sltu"};
        return three_register(pick(ops), destination(), source(), source());
    }

    Instruction alu_immediate() {
        static constexpr std::string_view ops[] = {"addiu", "slti", "sltiu", "andi", "ori", "xori"};
        if (chance(12)) return lui(destination(), imm16());
        return immediate(pick(ops), destination(), source(), imm16());
    }

    Instruction next_shift() {
        static constexpr std::string_view ops[] = {"sll", "srl", "sra"};
        // The counter advances with each shift built here, including ones later refused, so the
        // emitted amounts may skip a step of the cycle.
        unsigned amount = shift_amount_++ % 32;
        return shift(pick(ops), destination(), source(), amount);
    }

    // Halving both operands first keeps add and sub from overflowing.
    Unit alu_trapping() {
        // The extremes still fit: 0x3FFFFFFF + 0x3FFFFFFF is 0x7FFFFFFE, -0x40000000 twice is
        // -0x80000000, and 0x3FFFFFFF - -0x40000000 is 0x7FFFFFFF. a and b may be the same
        // register or $0; they then still hold a halved value or zero.
        unsigned a = destination();
        unsigned b = destination();
        return {{shift("sra", a, source(), 1), shift("sra", b, source(), 1),
                 three_register(chance(50) ? "add" : "sub", destination(), a, b)},
                std::nullopt};
    }

    // Puts one boundary value into a register (two instructions).
    void set_edge(Unit& u, unsigned r) {
        // ori zero-extends, so the low half needs no correction in the high half: 0xFFFF8000
        // becomes lui 0xFFFF and ori 0x8000. r must not be $0, or the value is lost.
        uint32_t v = pick(kEdgeValues);
        u.instructions.push_back(lui(r, static_cast<uint16_t>(v >> 16)));
        u.instructions.push_back(immediate("ori", r, r, static_cast<uint16_t>(v)));
    }

    Unit edge_compare() {
        Unit u;
        unsigned left = scratch();
        set_edge(u, left);
        if (chance(30)) {
            static constexpr std::string_view ops[] = {"slti", "sltiu"};
            u.instructions.push_back(immediate(pick(ops), destination(), left, pick(kEdgeImmediates)));
            return u;
        }
        // Starts as any register, $0 and left included; in about 60 percent of cases a scratch
        // register with a boundary value takes its place. If that is left again, the register is
        // compared with itself.
        unsigned right = source();
        if (chance(60)) {
            right = scratch();
            if (right != left) set_edge(u, right);
        }
        bool swap = chance(50);
        u.instructions.push_back(
            three_register(chance(50) ? "slt" : "sltu", destination(), swap ? right : left, swap ? left : right));
        return u;
    }

    struct SizedOp {
        std::string_view name;
        unsigned size;
    };

    Instruction sized_load() {
        static constexpr SizedOp ops[] = {{"lb", 1}, {"lbu", 1}, {"lh", 2}, {"lhu", 2}, {"lw", 4}};
        SizedOp op = pick(ops);
        // Scaling keeps the access aligned and inside the area: for lw, below(64) * 4 gives 0 to
        // 252.
        return load(op.name, destination(), below(kDataBytes / op.size) * op.size);
    }

    Instruction sized_store() {
        static constexpr SizedOp ops[] = {{"sb", 1}, {"sh", 2}, {"sw", 4}};
        SizedOp op = pick(ops);
        return store(op.name, source(), below(kDataBytes / op.size) * op.size);
    }

    Unit multiply_divide() {
        unsigned rs = source();
        unsigned rt = source();
        switch (below(4)) {
            case 0: return {{hilo_write("mult " + reg(rs) + "," + reg(rt), bit(rs) | bit(rt))}, std::nullopt};
            case 1: return {{hilo_write("multu " + reg(rs) + "," + reg(rt), bit(rs) | bit(rt))}, std::nullopt};
            default: break;
        }
        // A divisor of either sign and any size that is never zero: an odd
        // value shifted left. With no shift it may be -1, so the dividend is
        // then halved, which keeps it off 0x80000000.
        bool is_signed = chance(50);
        unsigned divisor = scratch();
        // With a shift of at least one the divisor is even and so cannot be -1.
        unsigned shift_left = chance(30) ? 0 : below(32);
        Unit u;
        u.instructions.push_back(shift(is_signed ? "sra" : "srl", divisor, rt, below(32)));
        u.instructions.push_back(immediate("ori", divisor, divisor, 1));
        if (shift_left != 0) u.instructions.push_back(shift("sll", divisor, divisor, shift_left));
        unsigned dividend = rs;
        if (is_signed && shift_left == 0) {
            // The halving must not overwrite the divisor: a divisor of 1 halved would become 0.
            do dividend = scratch();
            while (dividend == divisor);
            u.instructions.push_back(shift("sra", dividend, rs, 1));
        }
        // With $0 as first operand the GNU assembler emits the bare divide, without the checks for
        // zero and overflow that it adds to the macro form.
        std::string op = is_signed ? "div $0," : "divu $0,";
        u.instructions.push_back(hilo_write(op + reg(dividend) + "," + reg(divisor), bit(dividend) | bit(divisor)));
        return u;
    }

    Unit move_hilo() {
        bool hi = chance(50);
        if (chance(65)) {
            unsigned rd = destination();
            Instruction i{std::string(hi ? "mfhi " : "mflo ") + reg(rd), 0, bit(rd)};
            i.reads_hilo = true;
            return {{i}, std::nullopt};
        }
        unsigned rs = source();
        return {{hilo_write(std::string(hi ? "mthi " : "mtlo ") + reg(rs), bit(rs))}, std::nullopt};
    }

    // The delay slot: an ALU instruction, a load or a store (never a branch
    // or a HI/LO access) that leaves the link register alone.
    Instruction delay_slot(uint32_t link) {
        // Redraws until the instruction neither reads nor writes a register in link; a link of 0
        // accepts the first draw. HI/LO access is left out because the target's first instruction
        // might write HI or LO directly after an mfhi or mflo here.
        for (;;) {
            Instruction i;
            switch (below(6)) {
                case 0: i = alu_register(); break;
                case 1: i = alu_immediate(); break;
                case 2: i = next_shift(); break;
                case 3: i = sized_load(); break;
                case 4: i = sized_store(); break;
                default: i = alu_register(); break;
            }
            if (((i.reads | i.writes) & link) == 0) return i;
        }
    }

    // One to six units ahead. The result may lie past the last unit, which users of the sequence
    // must treat as its end.
    size_t forward_target(size_t index) { return index + 1 + below(kMaxBranchDistance); }

    Unit branch(size_t index) {
        struct BranchOp {
            std::string_view name;
            bool two_registers;
            bool links;
        };
        static constexpr BranchOp ops[] = {
            {"beq", true, false},   {"bne", true, false},   {"blez", false, false},  {"bgtz", false, false},
            {"bltz", false, false}, {"bgez", false, false}, {"bltzal", false, true}, {"bgezal", false, true},
        };
        BranchOp op = pick(ops);
        unsigned rs = source();
        // The architecture leaves a linking branch that tests $31 unpredictable, as the link is
        // written there.
        if (op.links)
            while (rs == kLinkRegister) rs = source();
        Instruction b;
        if (op.two_registers) {
            // Now and then a register against itself: always or never taken.
            unsigned rt = chance(20) ? rs : source();
            b = {std::string(op.name) + " " + reg(rs) + "," + reg(rt) + ",%T", bit(rs) | bit(rt), 0};
        } else {
            b = {std::string(op.name) + " " + reg(rs) + ",%T", bit(rs), 0};
        }
        uint32_t link = op.links ? bit(kLinkRegister) : 0;
        b.writes = link;
        return {{b, delay_slot(link)}, forward_target(index)};
    }

    Unit jump(size_t index) {
        Unit u;
        u.target = forward_target(index);
        switch (below(4)) {
            case 0:
                u.instructions.push_back({"j %T", 0, 0});
                u.instructions.push_back(delay_slot(0));
                return u;
            case 1:
                u.instructions.push_back({"jal %T", 0, bit(kLinkRegister)});
                u.instructions.push_back(delay_slot(bit(kLinkRegister)));
                return u;
            default: break;
        }
        // %hi allows for the sign extension of %lo: for 0x00408010 they are 0x41 and -0x7FF0, and
        // addiu gives the address back. The delay slot may overwrite this register, since the jump
        // has read it by then.
        unsigned address = scratch();
        u.instructions.push_back({"lui " + reg(address) + ",%hi(%T)", 0, bit(address)});
        u.instructions.push_back(
            {"addiu " + reg(address) + "," + reg(address) + ",%lo(%T)", bit(address), bit(address)});
        unsigned link = 0;
        if (chance(50)) {
            u.instructions.push_back({"jr " + reg(address), bit(address), 0});
        } else {
            // jalr with the same register for link and address is unpredictable. scratch() never
            // gives $0, so a link of 0 can mean jr below.
            do link = scratch();
            while (link == address);
            u.instructions.push_back({"jalr " + reg(link) + "," + reg(address), bit(address), bit(link)});
        }
        u.instructions.push_back(delay_slot(link ? bit(link) : 0));
        return u;
    }

    const Profile& profile_;
    std::mt19937_64 rng_;
    HazardState hazards_;
    // Units that branches reach straight from a load in their delay slot,
    // and the registers those loads are still on their way to.
    std::map<size_t, uint32_t> loading_at_target_;
    unsigned shift_amount_ = 0;
};

using K = UnitKind;
constexpr size_t kKinds = static_cast<size_t>(UnitKind::kCount);

// Weights in the order of UnitKind.
constexpr std::array<unsigned, kKinds> weights(std::initializer_list<std::pair<K, unsigned>> extra) {
    //                       AluR Trap Imm Addi Sh ShV Edge Ld St LdP StP MD Mv Br Jmp
    std::array<unsigned, kKinds> w{10, 3, 8, 2, 4, 3, 2, 6, 5, 2, 2, 3, 3, 5, 2};
    // Extra weight is added to the general mix, which sums to 60 and has no zero entry. The memory
    // profile thus raises Load from 6 to 20 out of 106 and can still draw the other kinds.
    for (auto [kind, weight] : extra) w[static_cast<size_t>(kind)] += weight;
    return w;
}

}  // namespace

const std::vector<Profile>& profiles() {
    // Built on the first call and kept until the program exits, so references to a profile and the
    // name copied into a Sequence remain valid.
    static const std::vector<Profile> all = {
        {"mixed", weights({})},
        {"memory", weights({{K::Load, 14}, {K::Store, 12}, {K::LoadPartial, 10}, {K::StorePartial, 10}})},
        {"shifts", weights({{K::Shift, 24}, {K::ShiftVariable, 14}})},
        {"compares", weights({{K::EdgeCompare, 24}, {K::AluTrapping, 6}, {K::AddiTrapping, 6}})},
        {"multiply_divide", weights({{K::MultiplyDivide, 20}, {K::MoveHiLo, 16}})},
        {"branches", weights({{K::Branch, 20}, {K::Jump, 10}})},
    };
    return all;
}

Sequence generate_sequence(const Profile& profile, uint64_t seed, size_t instructions) {
    return Generator(profile, seed).run(seed, instructions);
}

std::string unit_text(const Unit& unit, std::string_view target_label) {
    std::string out;
    for (const Instruction& i : unit.instructions) {
        std::string line = i.text;
        // The search resumes at the inserted label, so the label must not contain %T itself. With
        // s0_u3, lui $5,%hi(%T) becomes lui $5,%hi(s0_u3).
        for (size_t at = line.find("%T"); at != std::string::npos; at = line.find("%T", at))
            line.replace(at, 2, target_label);
        out += "    " + line + "\n";
    }
    return out;
}

}  // namespace boardsim::diff
