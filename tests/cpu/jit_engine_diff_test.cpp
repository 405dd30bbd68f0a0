// The translator held to the interpreter: seeded random MIPS I programs run
// on two boards from the same RAM and registers, one translating and one
// interpreting, and must end in the same state at the same cycle. Unlike the
// comparison with qemu, these programs may do what only our two engines agree
// on: read a register in its load delay slot, fault (also in delay slots),
// trap, take timer interrupts anywhere, and rewrite their own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "jit_board_pair.h"
#include "support/mips_encode.h"

namespace boardsim {
namespace {

using namespace enc;

constexpr uint32_t kCode = 0x40001000u;
constexpr uint32_t kData = 0x40008000u;  // s7 points here
constexpr uint32_t kDataBytes = 0x1000u;
constexpr uint32_t kLog = 0x40010000u;  // fp points here; the handler appends (Cause, EPC)
constexpr Cycle kCycleLimit = 200'000;

// Registers the programs write freely. s6 counts loop iterations, s7 holds
// the data base, gp and fp belong to the handler (with k0/k1), ra only takes
// links: all of them may be read.
constexpr unsigned kPool[] = {at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4,
                              t5, t6, t7, s0, s1, s2, s3, s4, s5, t8, t9, sp};
constexpr unsigned kLoopCounter = s6, kDataBase = s7;
constexpr uint32_t kStatusMasks = 0x8300u;  // IM7 (timer), IM1 and IM0 (software)

// The handler: log Cause and EPC; an interrupt clears the software
// interrupt bits, restarts the timer's count (so the next one falls due a
// full period after the handler, whatever it cost), acknowledges it and
// returns to EPC; anything else returns past the faulting instruction, or
// past the branch and its slot when BD is set.
std::vector<uint32_t> exception_handler() {
    return {
        mfc0(k0, 13),
        mfc0(k1, 14),
        sw(k0, 0, fp),
        sw(k1, 4, fp),
        andi(gp, k0, 0x7C),
        beq(gp, zero, 7),  // ExcCode 0: to the interrupt path
        addiu(fp, fp, 8),
        bgez(k0, 2),  // BD clear: step one instruction
        addiu(k1, k1, 4),
        addiu(k1, k1, 4),
        jr(k1),
        rfe(),
        nop(),
        lui(gp, 0xA000),
        mtc0(zero, 13),  // IP0, IP1 off
        sw(zero, 0x20, gp),  // timer count
        ori(k0, zero, 1),
        sw(k0, 0x1C, gp),  // timer flag: acknowledge
        jr(k1),
        rfe(),
    };
}

// What a profile's programs are made of: the relative weight of each kind of
// item, and the timer period (0: no timer).
struct Profile {
    const char* name;
    unsigned programs;
    uint32_t timer_period;
    unsigned alu, muldiv, load, load_use, unaligned, store, fault, trap, cop0, smc, mmio, branch, loop;
    // Exception codes the profile must raise somewhere among its programs.
    std::vector<unsigned> raises;
    // Share of all instructions that must retire in translated code: about
    // two thirds of what the first translator reached, so that a change that
    // quietly sends a profile back to the interpreter shows.
    double min_translated_share;
    // Wait loops (weight, and which shapes: kPollFlag | kPollClock |
    // kStoringPoll | kStackPoll); profiles with them also run on a board that skips
    // none, which all must match to the cycle and the device read.
    unsigned wait = 0;
    unsigned wait_shapes = 0;
    // Half the data loads and stores take a base the block has just made
    // with lui and ori, so the translator knows their addresses.
    bool known_base = false;
};

enum WaitShape : unsigned { kPollFlag = 1, kPollClock = 2, kStoringPoll = 4, kStackPoll = 8 };
// Where wait profiles run their clock: 50 cycles a microsecond, so that a
// poll of it has iterations to skip.
constexpr uint64_t kWaitClockHz = 50'000'000;

const Profile kProfiles[] = {
    //  name         progs timer alu md ld lu ua st fl tr c0 smc io br lp
    // clang-format off
    {"alu",            300, 0,   12, 3, 0, 0, 0, 0, 0, 0, 0, 0,  0, 2, 2, {}, 0.8},
    {"memory",         300, 0,   6, 1, 6, 4, 3, 5, 0, 0, 0, 0,  0, 2, 2, {}, 0.6},
    {"faults",         300, 0,   6, 1, 3, 2, 1, 2, 4, 2, 1, 0,  0, 3, 2,
     {kExcAdEL, kExcAdES, kExcDBE, kExcOv, kExcSys, kExcBp, kExcRI, kExcCpU}, 0.5},
    {"self-modifying", 300, 0,   8, 1, 2, 1, 1, 2, 0, 0, 0, 3,  0, 2, 3, {}, 0.7},
    {"mixed",          300, 0,   6, 1, 3, 2, 1, 2, 2, 1, 1, 1,  1, 3, 2,
     {kExcAdEL, kExcAdES, kExcDBE, kExcOv}, 0.5},
    {"timer 7",        200, 7,   6, 1, 3, 2, 1, 2, 1, 1, 1, 1,  1, 3, 2, {kExcInt}, 0.35},
    {"timer 50",       200, 50,  6, 1, 3, 2, 1, 2, 1, 1, 1, 1,  1, 3, 2, {kExcInt}, 0.45},
    {"timer 333",      200, 333, 6, 1, 3, 2, 1, 2, 1, 1, 1, 1,  1, 3, 2, {kExcInt}, 0.5},
    // clang-format on
    // Long straight runs in loops, so interrupts fall inside compiled blocks.
    {"long blocks timer 97", 200, 97, 16, 2, 2, 1, 0, 1, 0, 0, 0, 0, 1, 1, 4, {kExcInt}, 0.55},
    // Wait loops among the rest: polling the timer's flag (interrupts off)
    // until its event sets it, polling the clock to a target while timer
    // interrupts come, and a poll that stores each time round (not skipped).
    {"wait flag timer 400", 150, 400, 6, 1, 3, 2, 1, 2, 1, 1, 1, 0, 1, 2, 2, {kExcInt}, 0.02, 3, kPollFlag},
    {"wait clock timer 900", 150, 900, 6, 1, 3, 2, 1, 2, 1, 1, 1, 0, 1, 2, 2, {kExcInt}, 0.02, 3, kPollClock},
    {"wait storing timer 300", 100, 300, 6, 1, 3, 2, 1, 2, 0, 0, 0, 0, 1, 2, 2, {kExcInt}, 0.1, 3, kStoringPoll},
    // clang-format off
    {"wait all timer 250", 150, 250, 6, 1, 3, 2, 1, 2, 1, 1, 1, 0, 1, 2, 2, {kExcInt}, 0.02, 4,
     // clang-format on
     kPollFlag | kPollClock | kStoringPoll},
    {"known addresses", 300, 0, 6, 1, 6, 4, 3, 5, 0, 0, 0, 1, 1, 2, 2, {}, 0.5, 0, 0, true},
    // A poll of the clock through a call, saving and restoring a register on
    // a stack around it (skipped once the stack slot holds the register).
    {"wait stack timer 350", 150, 350, 6, 1, 3, 2, 1, 2, 1, 1, 1, 0, 1, 2, 2, {kExcInt}, 0.02, 3, kStackPoll},
};

enum class Item { Alu, MulDiv, Load, LoadUse, Unaligned, Store, Fault, Trap, Cop0, Smc, Mmio, Branch, Loop, Wait };

// Small, portable pseudo-random source (splitmix64): the same seed gives the
// same program on every host.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint32_t word() { return uint32_t(next()); }

private:
    uint64_t state_;
};

struct Program {
    std::vector<uint32_t> code;  // placed at kCode; ends with `b .; nop`
    std::vector<uint32_t> data;  // placed at kData
    std::vector<uint32_t> registers;  // initial r0..r31
    uint32_t hi, lo;
    uint32_t end() const { return kCode + uint32_t(4 * (code.size() - 2)); }  // the `b .`
};

class ProgramGenerator {
public:
    ProgramGenerator(const Profile& p, uint64_t seed) : p_(p), rnd_(seed) {}

    Program generate() {
        Program prog;
        unsigned items = 10 + rnd_.below(50);
        for (unsigned i = 0; i < items; ++i) emit_item(0, p_.loop > 0);
        resolve_code_stores();
        words_.push_back(self_loop());
        words_.push_back(nop());
        prog.code = words_;
        prog.data.resize(kDataBytes / 4);
        for (uint32_t& w : prog.data) w = interesting_value();
        prog.registers.assign(32, 0);
        for (unsigned r = 1; r < 32; ++r) prog.registers[r] = interesting_value();
        prog.registers[kDataBase] = kData;
        prog.registers[fp] = kLog;
        prog.registers[kLoopCounter] = 0;
        prog.hi = rnd_.word();
        prog.lo = rnd_.word();
        return prog;
    }

private:
    // Random values with a bias towards the edges where add overflows and
    // shifts and compares change behaviour.
    uint32_t interesting_value() {
        static constexpr uint32_t kEdges[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x7FFF, 0x8000, 0xFFFF8000u};
        if (rnd_.chance(20)) return kEdges[rnd_.below(sizeof kEdges / sizeof kEdges[0])];
        return rnd_.word();
    }
    unsigned pool() { return kPool[rnd_.below(sizeof kPool / sizeof kPool[0])]; }
    unsigned any_reg() { return rnd_.below(32); }
    // A source: usually a pool register, sometimes any (the handler's, the
    // loop counter, the bases, zero).
    unsigned src() { return rnd_.chance(80) ? pool() : any_reg(); }
    int16_t data_offset(unsigned align) { return int16_t(rnd_.below(kDataBytes / align) * align); }

    // patchable: a code store may put an ALU instruction here.
    void put(uint32_t w, bool patchable = false) {
        words_.push_back(w);
        patchable_.push_back(patchable);
    }

    uint32_t alu_word(unsigned rd) {
        unsigned rs = src(), rt = src();
        switch (rnd_.below(22)) {
            case 0: return addu(rd, rs, rt);
            case 1: return subu(rd, rs, rt);
            case 2: return and_(rd, rs, rt);
            case 3: return or_(rd, rs, rt);
            case 4: return xor_(rd, rs, rt);
            case 5: return nor(rd, rs, rt);
            case 6: return slt(rd, rs, rt);
            case 7: return sltu(rd, rs, rt);
            case 8: return sll(rd, rt, rnd_.below(32));
            case 9: return srl(rd, rt, rnd_.below(32));
            case 10: return sra(rd, rt, rnd_.below(32));
            case 11: return sllv(rd, rt, rs);
            case 12: return srlv(rd, rt, rs);
            case 13: return srav(rd, rt, rs);
            case 14: return addiu(rd, rs, int16_t(rnd_.word()));
            case 15: return slti(rd, rs, int16_t(rnd_.word()));
            case 16: return sltiu(rd, rs, int16_t(rnd_.word()));
            case 17: return andi(rd, rs, uint16_t(rnd_.word()));
            case 18: return ori(rd, rs, uint16_t(rnd_.word()));
            case 19: return xori(rd, rs, uint16_t(rnd_.word()));
            case 20: return lui(rd, uint16_t(rnd_.word()));
            default:  // the trapping forms: overflow now and then on random values
                switch (rnd_.below(3)) {
                    case 0: return add(rd, rs, rt);
                    case 1: return sub(rd, rs, rt);
                    default: return addi(rd, rs, int16_t(rnd_.word()));
                }
        }
    }
    uint32_t muldiv_word() {
        unsigned rs = src(), rt = src();
        switch (rnd_.below(8)) {
            case 0: return mult(rs, rt);
            case 1: return multu(rs, rt);
            case 2: return div(rs, rt);
            case 3: return divu(rs, rt);
            case 4: return mfhi(pool());
            case 5: return mflo(pool());
            case 6: return mthi(rs);
            default: return mtlo(rs);
        }
    }
    // An aligned load from the data area.
    uint32_t load_word(unsigned rt, bool may_set_base = false) {
        const unsigned b = data_base(may_set_base);
        switch (rnd_.below(7)) {
            case 0: return lb(rt, data_offset(1), b);
            case 1: return lbu(rt, data_offset(1), b);
            case 2: return lh(rt, data_offset(2), b);
            case 3: return lhu(rt, data_offset(2), b);
            case 4: return lwl(rt, data_offset(1), b);
            case 5: return lwr(rt, data_offset(1), b);
            default: return lw(rt, data_offset(4), b);
        }
    }
    uint32_t store_word(bool may_set_base = false) {
        const unsigned b = data_base(may_set_base);
        unsigned rt = src();
        switch (rnd_.below(5)) {
            case 0: return sb(rt, data_offset(1), b);
            case 1: return sh(rt, data_offset(2), b);
            case 2: return swl(rt, data_offset(1), b);
            case 3: return swr(rt, data_offset(1), b);
            default: return sw(rt, data_offset(4), b);
        }
    }
    // The data area's base register; in a known_base profile, for a load or
    // store item, half the time a pool register set to it just before.
    unsigned data_base(bool may_set_base) {
        if (!may_set_base || !p_.known_base || rnd_.chance(50)) return kDataBase;
        const unsigned b = pool();
        put(lui(b, uint16_t(kData >> 16)));
        put(ori(b, b, uint16_t(kData & 0xFFFF)));
        return b;
    }
    // One instruction that faults: a misaligned access or a trap.
    uint32_t faulting_word() {
        int16_t odd = int16_t(data_offset(4) + 1 + rnd_.below(3));
        switch (rnd_.below(7)) {
            case 0: return lw(pool(), odd, kDataBase);
            case 1: return lh(pool(), int16_t(data_offset(2) + 1), kDataBase);
            case 2: return lhu(pool(), int16_t(data_offset(2) + 1), kDataBase);
            case 3: return sw(src(), odd, kDataBase);
            case 4: return sh(src(), int16_t(data_offset(2) + 1), kDataBase);
            case 5: return syscall() | (rnd_.below(1u << 20) << 6);
            default: return brk() | (rnd_.below(1u << 20) << 6);
        }
    }
    // A delay slot: anything that is one instruction and no branch.
    uint32_t slot_word() {
        unsigned pick = rnd_.below(10);
        if (pick < 2 && (p_.load + p_.load_use) > 0) return load_word(pool());
        if (pick < 3 && p_.store > 0) return store_word();
        if (pick < 5 && (p_.fault + p_.trap) > 0) return faulting_word();
        return alu_word(pool());
    }

    Item pick_item(bool loops_allowed) {
        // clang-format off
        const unsigned weights[] = {p_.alu, p_.muldiv, p_.load, p_.load_use, p_.unaligned, p_.store, p_.fault,
                                    p_.trap, p_.cop0, p_.smc, p_.mmio, p_.branch, loops_allowed ? p_.loop : 0u,
                                    // clang-format on
                                    p_.wait};
        unsigned total = 0;
        for (unsigned w : weights) total += w;
        unsigned x = rnd_.below(total);
        for (unsigned i = 0;; ++i) {
            if (x < weights[i]) return Item(i);
            x -= weights[i];
        }
    }

    // depth: nesting of forward branches; loops only at the top.
    void emit_item(unsigned depth, bool loops_allowed) {
        Item kind = pick_item(loops_allowed);
        if (kind == Item::Branch && depth >= 2) kind = Item::Alu;
        switch (kind) {
            case Item::Alu: {
                unsigned n = 1 + rnd_.below(6);
                for (unsigned i = 0; i < n; ++i) put(alu_word(pool()), true);
                break;
            }
            case Item::MulDiv:
                if (rnd_.chance(25)) {
                    // The divider's corners: a zero divisor, 0x80000000 / -1.
                    unsigned dividend = pool(), divisor = pool();
                    put(lui(dividend, rnd_.chance(50) ? 0x8000 : uint16_t(rnd_.word())));
                    put(addiu(divisor, zero, rnd_.chance(50) ? -1 : 0));
                    put(rnd_.chance(50) ? div(dividend, divisor) : divu(dividend, divisor));
                    put(mfhi(pool()));
                    put(mflo(pool()));
                } else {
                    put(muldiv_word());
                }
                break;
            case Item::Load: put(load_word(pool(), true)); break;
            case Item::LoadUse: {
                // The next instruction reads the register in flight (R3000: it
                // sees the old value), or a second load writes it again.
                unsigned rt = pool();
                put(load_word(rt));
                // clang-format off
                if (rnd_.chance(25)) put(load_word(rt));
                else put(rnd_.chance(50) ? addu(pool(), rt, src()) : sw(rt, data_offset(4), kDataBase));
                // clang-format on
                break;
            }
            case Item::Unaligned: {
                unsigned rt = pool();
                int16_t off = data_offset(1);
                if (off > int16_t(kDataBytes - 4)) off = int16_t(kDataBytes - 4);
                unsigned pick = rnd_.below(10);
                if (pick < 5) {
                    put(lwl(rt, off, kDataBase));
                    put(lwr(rt, int16_t(off + 3), kDataBase));
                } else if (pick < 7) {
                    // The second load's base is the register the first has in
                    // flight: it still holds the data address.
                    put(lui(rt, uint16_t(kData >> 16)));
                    put(ori(rt, rt, uint16_t(kData + uint32_t(off))));
                    bool lwl_first = rnd_.chance(50);
                    put(lwl_first ? lwl(rt, 0, rt) : lwr(rt, 3, rt));
                    put(lwl_first ? lwr(rt, 3, rt) : lwl(rt, 0, rt));
                } else {
                    put(swl(src(), off, kDataBase));
                    put(swr(src(), int16_t(off + 3), kDataBase));
                }
                break;
            }
            case Item::Store: put(store_word(true)); break;
            case Item::Fault: emit_fault(); break;
            case Item::Trap: put(faulting_word()); break;
            case Item::Cop0: {
                static constexpr unsigned kReadable[] = {8, 12, 13, 14, 15};
                unsigned pick = rnd_.below(10);
                if (pick < 6) {
                    put(mfc0(pool(), kReadable[rnd_.below(5)]));
                } else if (pick < 8) {
                    put(cop0_op(0x20 + rnd_.below(4)));
                } else {
                    // Interrupts off or on, or a software interrupt raised:
                    // a pending one is taken right after.
                    unsigned r = pool();
                    bool to_status = rnd_.chance(50);
                    put(ori(r, zero, uint16_t(to_status ? kStatusMasks | rnd_.below(2) : 0x100u << rnd_.below(2))));
                    put(mtc0(r, to_status ? 12 : 13));
                }
                break;
            }
            case Item::Smc:
                code_stores_.push_back({words_.size(), loop_body_start_});
                for (int i = 0; i < 5; ++i) put(nop());  // filled in by resolve_code_stores()
                break;
            case Item::Mmio: emit_mmio(); break;
            case Item::Branch: emit_branch(depth); break;
            case Item::Loop: emit_loop(); break;
            case Item::Wait: emit_wait(); break;
        }
    }

    // A poll loop: registers distinct from each other and from at, which
    // holds the device page.
    void emit_wait() {
        unsigned shapes[4], n = 0;
        for (unsigned s : {kPollFlag, kPollClock, kStoringPoll, kStackPoll})
            if (p_.wait_shapes & s) shapes[n++] = s;
        const unsigned shape = shapes[rnd_.below(n)];
        unsigned r[4];
        for (unsigned i = 0; i < 4; ++i) {
            do r[i] = pool();
            while (r[i] == at || std::find(r, r + i, r[i]) != r + i);
        }
        put(lui(at, 0xA000));
        if (shape == kPollFlag) {
            // Interrupts off; wait for the timer to elapse; interrupts on
            // (the timer's is taken at once).
            put(ori(r[2], zero, uint16_t(kStatusMasks)));
            put(mtc0(r[2], 12));
            put(lw(r[0], 0x1C, at));  // timer flag
            put(rnd_.chance(50) ? nop() : addu(r[1], r[2], r[2]));
            put(andi(r[0], r[0], 1));
            put(beq(r[0], zero, -4));
            put(rnd_.chance(50) ? nop() : sll(r[1], r[0], 3));
            put(ori(r[2], zero, uint16_t(kStatusMasks | 1)));
            put(mtc0(r[2], 12));
            return;
        }
        if (shape == kStackPoll) {
            emit_stack_poll(r);
            return;
        }
        // The clock's microseconds, to a target a little ahead.
        put(lw(r[0], 0x08, at));
        put(nop());
        put(addiu(r[0], r[0], int16_t(1 + rnd_.below(40))));
        put(lw(r[1], 0x08, at));
        if (shape == kStoringPoll)
            put(sw(r[1], data_offset(4), kDataBase));
        else
            put(rnd_.chance(50) ? nop() : lw(r[3], data_offset(4), kDataBase));  // RAM, not read after
        put(sltu(r[2], r[1], r[0]));
        put(bne(r[2], zero, -4));
        put(nop());
    }

    // The clock's microseconds to a target a little ahead, read by a small
    // function that also clobbers r[3]; the loop saves r[3] on a stack in
    // the data area around the call and restores it after.
    void emit_stack_poll(const unsigned* r) {
        unsigned sp_reg;
        do sp_reg = pool();
        while (sp_reg == at || std::find(r, r + 4, sp_reg) != r + 4);
        put(lw(r[0], 0x08, at));
        put(nop());
        put(addiu(r[0], r[0], int16_t(1 + rnd_.below(40))));
        put(addiu(sp_reg, kDataBase, int16_t(8 + 4 * rnd_.below(kDataBytes / 4 - 2))));
        put(b(5));  // over the function
        put(nop());
        const uint32_t function = kCode + uint32_t(4 * words_.size());
        put(lw(r[1], 0x08, at));
        put(lui(r[3], uint16_t(rnd_.word())));
        put(jr(ra));
        put(sltu(r[2], r[1], r[0]));
        put(addiu(sp_reg, sp_reg, -8));  // the loop's head
        put(sw(r[3], 4, sp_reg));
        put(jal(function));
        put(nop());
        put(lw(r[3], 4, sp_reg));
        put(addiu(sp_reg, sp_reg, 8));
        put(bne(r[2], zero, -7));
        put(nop());
    }

    void emit_fault() {
        switch (rnd_.below(5)) {
            case 0: {  // no device and no RAM there: a bus error
                static constexpr uint16_t kHoles[] = {0x0000, 0x1000, 0x3FFF, 0x8000, 0x9000, 0xA002, 0xC000};
                put(lui(at, kHoles[rnd_.below(7)]));
                put(rnd_.chance(50) ? lw(pool(), int16_t(4 * rnd_.below(64)), at)
                                    : sw(src(), int16_t(4 * rnd_.below(64)), at));
                break;
            }
            case 1: {  // a certain overflow, from 0x7FFFFFFF or 0x80000000
                unsigned r = pool();
                bool at_max = rnd_.chance(50);
                put(lui(r, at_max ? 0x7FFF : 0x8000));
                if (at_max) put(ori(r, r, 0xFFFF));
                int16_t step = int16_t(1 + rnd_.below(0x7FFF));
                switch (rnd_.below(3)) {
                    case 0: put(add(pool(), r, r)); break;
                    case 1: put(addi(pool(), r, at_max ? step : int16_t(-step))); break;
                    default: put(at_max ? add(pool(), r, r) : sub(pool(), zero, r)); break;
                }
                break;
            }
            case 2:
                put(rnd_.chance(50) ? 0x7C000000u | (rnd_.word() & 0x03FFFFFFu)  // opcode 0x1F: reserved
                                    : 0x44000000u | (rnd_.word() & 0x0000F800u));  // mfc1: CpU
                break;
            default: put(faulting_word()); break;
        }
    }

    void emit_mmio() {
        // at holds the device page; reads of the timer's count and the clock
        // tell the cycle they happen at.
        put(lui(at, 0xA000));
        switch (rnd_.below(6)) {
            case 0: put(lw(pool(), 0x20, at)); break;  // timer count
            case 1: put(lw(pool(), 0x08, at)); break;  // clock microseconds
            case 2: put(lw(pool(), 0x00, at)); break;  // LED word
            case 3: put(sw(src(), 0x00, at)); break;  // LED word
            case 4: put(sw(zero, 0x20, at)); break;  // restart the timer's count
            default:
                put(lw(pool(), 0x20, at));
                put(addu(pool(), src(), src()));
                put(lw(pool(), 0x08, at));
                break;
        }
    }

    // A forward branch or jump over a few items, with a random delay slot.
    void emit_branch(unsigned depth) {
        size_t branch_at = words_.size();
        unsigned form = rnd_.below(12);
        bool by_register = form >= 10;
        if (by_register) {
            put(nop());  // lui/ori of the target, filled in below
            put(nop());
        }
        put(nop());  // the branch, filled in below
        put(slot_word(), true);  // a code store may replace a slot, too
        unsigned inner = rnd_.below(4);
        for (unsigned i = 0; i < inner; ++i) emit_item(depth + 1, false);
        size_t target = words_.size();
        size_t br = by_register ? branch_at + 2 : branch_at;
        int off = int(target) - int(br + 1);
        uint32_t target_addr = kCode + uint32_t(4 * target);
        unsigned rs = src(), rt = src();
        uint32_t word = 0;
        switch (form) {
            case 0: word = beq(rs, rt, off); break;
            case 1: word = bne(rs, rt, off); break;
            case 2: word = blez(rs, off); break;
            case 3: word = bgtz(rs, off); break;
            case 4: word = bltz(rs, off); break;
            case 5: word = bgez(rs, off); break;
            // Linking branches must not test ra: an interrupt before the slot
            // re-runs the branch after the link changed it.
            case 6: word = bltzal(rs == ra ? unsigned(t0) : rs, off); break;
            case 7: word = bgezal(rs == ra ? unsigned(t0) : rs, off); break;
            case 8: word = j(target_addr); break;
            case 9: word = jal(target_addr); break;
            default: {
                unsigned r = pool();
                words_[branch_at] = lui(r, uint16_t(target_addr >> 16));
                words_[branch_at + 1] = ori(r, r, uint16_t(target_addr));
                // jalr with rd == rs would also change its target when re-run.
                unsigned link = pool();
                if (link == r) link = ra;
                word = form == 10 ? jr(r) : jalr(link, r);
                break;
            }
        }
        words_[br] = word;
    }

    // A counted backward loop, so its blocks run many times.
    void emit_loop() {
        put(ori(kLoopCounter, zero, uint16_t(2 + rnd_.below(14))));
        size_t body = words_.size();
        long saved = loop_body_start_;
        loop_body_start_ = long(body);
        unsigned items = 2 + rnd_.below(8);
        for (unsigned i = 0; i < items; ++i) emit_item(0, false);
        loop_body_start_ = saved;
        put(addiu(kLoopCounter, kLoopCounter, -1));
        size_t br = words_.size();
        put(bne(kLoopCounter, zero, int(body) - int(br + 1)));
        put(slot_word(), true);  // a code store may replace a slot, too
    }

    // Each code store replaces a plain ALU instruction or a delay slot with
    // an ALU instruction: often the very next one, sometimes one earlier in
    // the same loop body (rewritten between iterations), sometimes any.
    void resolve_code_stores() {
        for (const CodeStore& cs : code_stores_) {
            size_t store_at = cs.at + 4;
            std::vector<size_t> candidates;
            unsigned how = rnd_.below(3);
            for (size_t i = 0; i < patchable_.size(); ++i) {
                if (!patchable_[i]) continue;
                bool fits = how == 0   ? i > store_at
                            : how == 1 ? (cs.loop_body >= 0 && i >= size_t(cs.loop_body) && i < cs.at)
                                       : true;
                if (fits) candidates.push_back(i);
            }
            if (candidates.empty())
                for (size_t i = 0; i < patchable_.size(); ++i)
                    if (patchable_[i]) candidates.push_back(i);
            if (candidates.empty()) continue;  // stays five nops
            size_t target = how == 0 ? candidates.front() : candidates[rnd_.below(uint32_t(candidates.size()))];
            uint32_t addr = kCode + uint32_t(4 * target);
            uint32_t value = alu_word(pool());
            unsigned ra_ = pool(), rv = pool();
            if (rv == ra_) rv = ra_ == t0 ? unsigned(t1) : unsigned(t0);
            words_[cs.at + 0] = lui(ra_, uint16_t(addr >> 16));
            words_[cs.at + 1] = ori(ra_, ra_, uint16_t(addr));
            words_[cs.at + 2] = lui(rv, uint16_t(value >> 16));
            words_[cs.at + 3] = ori(rv, rv, uint16_t(value));
            words_[cs.at + 4] = sw(rv, 0, ra_);
        }
    }

    struct CodeStore {
        size_t at;  // first of its five words
        long loop_body;  // first word of the enclosing loop body, or -1
    };

    const Profile& p_;
    Random rnd_;
    std::vector<uint32_t> words_;
    std::vector<bool> patchable_;
    std::vector<CodeStore> code_stores_;
    long loop_body_start_ = -1;
};

void load(EngineBoard& board, const Program& prog, uint32_t timer_period, uint64_t seed) {
    board.bus.set_fill_random(seed);
    board.place(kExceptionVector, exception_handler());
    board.place(kCode, prog.code);
    board.place(kData, prog.data);
    board.cpu.reset(kCode);
    for (unsigned r = 1; r < 32; ++r) board.cpu.set_gpr(r, prog.registers[r]);
    board.cpu.set_hi(prog.hi);
    board.cpu.set_lo(prog.lo);
    board.cpu.set_cp0(12, kStatusMasks | 1u);  // IEc
    board.cpu.add_breakpoint(prog.end());
    if (timer_period) board.start_timer(timer_period);
}

std::string listing(const Program& prog) {
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (size_t i = 0; i < prog.code.size(); ++i)
        out << "  " << std::setw(8) << kCode + 4 * i << ": " << std::setw(8) << prog.code[i] << "\n";
    return out.str();
}

uint64_t program_seed(size_t profile_index, unsigned n) { return (uint64_t(profile_index + 1) << 32) | n; }

// BOARDSIM_ENGINE_DIFF_ROUNDS=n runs n times as many programs per profile
// (the first ones are those of an ordinary run), for a long hunt by hand.
unsigned programs_of(const Profile& p) {
    const char* env = std::getenv("BOARDSIM_ENGINE_DIFF_ROUNDS");
    const long rounds = env ? std::strtol(env, nullptr, 10) : 1;
    return p.programs * unsigned(rounds > 1 ? rounds : 1);
}

// How a pair of boards is driven: every other program, the translating
// board runs with its events delivered inside the loop (as the board does)
// and the interpreting one from outside it, or the other way round.
bool translator_runs_with_events(uint64_t seed) { return (seed & 1) != 0; }

// One program run on both engines to a cycle limit.
uint64_t clock_hz_of(const Profile& p) { return p.wait ? kWaitClockHz : EngineBoard::kClockHz; }

struct PairRun {
    EngineBoard translating, interpreting;
    // Wait profiles: the interpreter skipping no wait loop, and both
    // engines skipping them with the hazard checker on (warning), which
    // must also warn of the same hazards.
    EngineBoard skipless, checking, checking_interpreter;
    std::string differences;
    size_t hazards_warned = 0;

    PairRun(const Program& prog, const Profile& p, uint64_t seed, Cycle limit)
        : translating(true, clock_hz_of(p)), interpreting(false, clock_hz_of(p)), skipless(false, clock_hz_of(p)),
          checking(true, clock_hz_of(p)), checking_interpreter(false, clock_hz_of(p)) {
        load(translating, prog, p.timer_period, seed);
        load(interpreting, prog, p.timer_period, seed);
        const bool with_events = translator_runs_with_events(seed);
        StopReason rt = with_events ? translating.run_with_events(limit) : translating.run(limit);
        StopReason ri = with_events ? interpreting.run(limit) : interpreting.run_with_events(limit);
        uint32_t log_bytes = std::max(translating.cpu.gpr(fp), interpreting.cpu.gpr(fp)) - kLog;
        const std::vector<RamRange> ram = {{kExceptionVector, 0x100},
                                           {kCode, uint32_t(4 * prog.code.size())},
                                           {kData, kDataBytes},
                                           {kLog, std::min<uint32_t>(log_bytes, 0x10000)}};
        differences = engine_differences(translating, interpreting, ram);
        if (rt != ri) differences += std::string("stop: ") + stop_name(rt) + " vs " + stop_name(ri) + "\n";
        if (!p.wait) return;
        skipless.cpu.set_wait_loop_skipping(false);
        std::vector<std::string> warned[2];
        for (int i = 0; i < 2; ++i) {
            EngineBoard& b = i ? checking_interpreter : checking;
            b.cpu.set_hazard_mode(HazardMode::Warn);
            b.cpu.set_hazard_handler([&warned, i](const Hazard& h) {
                std::ostringstream s;
                s << std::hex << h.pc << ": " << h.message;
                warned[i].push_back(s.str());
            });
        }
        for (EngineBoard* b : {&skipless, &checking, &checking_interpreter}) {
            load(*b, prog, p.timer_period, seed);
            StopReason r = with_events ? b->run(limit) : b->run_with_events(limit);
            const char* name = b == &skipless   ? "skipping no wait loop"
                               : b == &checking ? "with the hazard checker, translating"
                                                : "with the hazard checker, interpreting";
            std::string d = engine_differences(translating, *b, ram);
            if (r != rt) d += std::string("stop: ") + stop_name(rt) + " vs " + stop_name(r) + "\n";
            if (!d.empty()) differences += std::string("translating vs ") + name + ":\n" + d;
        }
        if (warned[0] != warned[1]) {
            differences += "hazard warnings differ (translating, interpreting):\n";
            for (int i = 0; i < 2; ++i)
                for (const std::string& w : warned[i]) differences += "  " + std::to_string(i) + " " + w + "\n";
        }
        hazards_warned = warned[1].size();
    }
};

// The shortest cycle limit at which the two runs differ (bisected: runs are
// deterministic), and their states there and one cycle before. A difference
// must hold for a few cycles on, so that a load caught in flight by the
// limit is not taken for it. Shorter limits also keep blocks that no longer
// fit in the interpreter, so the engines may part earlier than this in the
// full run; the handler's log in the RAM differences shows where.
std::string first_difference(const Program& prog, const Profile& p, uint64_t seed, Cycle limit) {
    auto parted = [&](Cycle at) {
        for (Cycle c = at; c < at + 3; ++c)
            if (PairRun(prog, p, seed, c).differences.empty()) return false;
        return true;
    };
    Cycle agree = 0, differ = limit;
    while (differ - agree > 1) {
        Cycle mid = agree + (differ - agree) / 2;
        // clang-format off
        if (parted(mid)) differ = mid;
        else agree = mid;
        // clang-format on
    }
    PairRun before(prog, p, seed, agree);
    PairRun at(prog, p, seed, differ);
    std::ostringstream out;
    out << std::hex << "with the limit at cycle 0x" << agree << " both agree at pc 0x" << before.interpreting.cpu.pc()
        << " (word 0x" << before.interpreting.bus.peek_word(before.interpreting.cpu.pc()) << "); at 0x" << differ
        << " the interpreter is at pc 0x" << at.interpreting.cpu.pc() << ", the translator at pc 0x"
        << at.translating.cpu.pc() << ", and:\n"
        << at.differences;
    return out.str();
}

class EngineDiffTest : public ::testing::TestWithParam<size_t> {};

TEST_P(EngineDiffTest, TranslatorMatchesInterpreter) {
    const Profile& p = kProfiles[GetParam()];
    {
        EngineBoard probe(true);
        if (!probe.cpu.jit())
            GTEST_SKIP() << "no translator in this process (not built for this host, or BOARDSIM_JIT=0)";
    }
    uint64_t instructions = 0, translated = 0, blocks = 0, skipped = 0, unskipped = 0, warned = 0;
    for (unsigned n = 0; n < programs_of(p); ++n) {
        uint64_t seed = program_seed(GetParam(), n);
        Program prog = ProgramGenerator(p, seed).generate();
        PairRun pair(prog, p, seed, kCycleLimit);
        if (!pair.differences.empty()) {
            ADD_FAILURE() << p.name << " seed 0x" << std::hex << seed << " (translating vs interpreting; "
                          << (translator_runs_with_events(seed) ? "the translating" : "the interpreting")
                          << " board runs with events inside the loop):\n"
                          << pair.differences << first_difference(prog, p, seed, kCycleLimit) << "program:\n"
                          << listing(prog);
            return;  // one program's report is enough to work from
        }
        // A run the emitter cannot compile is a translator fault even though
        // the interpreter then gives the same results.
        ASSERT_EQ(pair.translating.cpu.jit_faults(), 0u) << p.name << " seed 0x" << std::hex << seed << "\n"
                                                         << listing(prog);
        instructions += pair.translating.cpu.instructions();
        translated += pair.translating.cpu.jit_instructions();
        blocks += pair.translating.cpu.jit_blocks();
        skipped += pair.translating.cpu.wait_loop_cycles_skipped() + pair.checking.cpu.wait_loop_cycles_skipped();
        unskipped += pair.skipless.cpu.wait_loop_cycles_skipped();
        warned += pair.hazards_warned;
    }
    double share = instructions ? double(translated) / double(instructions) : 0.0;
    std::cout << "[ profile ] " << p.name << ": " << programs_of(p) << " programs, " << instructions
              << " instructions, " << blocks << " blocks compiled, " << std::fixed << std::setprecision(1)
              << 100.0 * share << "% translated, " << std::dec << skipped << " wait cycles skipped\n";
    EXPECT_GT(blocks, 0u) << p.name;
    EXPECT_GE(share, p.min_translated_share) << p.name << ": too little ran translated to prove anything";
    EXPECT_EQ(unskipped, 0u) << p.name << ": the board that skips none skipped";
    if (p.wait) {
        EXPECT_GT(warned, 0u) << p.name << ": the hazard checker never warned";
    }
    if (p.wait_shapes & (kPollFlag | kPollClock | kStackPoll)) {
        EXPECT_GT(skipped, instructions / 10) << p.name << ": too few wait iterations skipped to prove anything";
    } else {
        EXPECT_EQ(skipped, 0u) << p.name << ": a loop that stores, or no wait loop at all, was skipped";
    }
}

// The generator itself, on the interpreter: every program ends (reaches its
// last word within the limit), and each profile does what it is there for.
TEST_P(EngineDiffTest, ProgramsEndAndExerciseTheirProfile) {
    const Profile& p = kProfiles[GetParam()];
    uint64_t by_code[32] = {};
    uint64_t in_delay_slot = 0, code_changed = 0, loops_repeated = 0, software_interrupts = 0;
    for (unsigned n = 0; n < programs_of(p); ++n) {
        uint64_t seed = program_seed(GetParam(), n);
        Program prog = ProgramGenerator(p, seed).generate();
        EngineBoard board(false, clock_hz_of(p));
        load(board, prog, p.timer_period, seed);
        StopReason r = board.run(kCycleLimit);
        ASSERT_EQ(r, StopReason::Breakpoint) << p.name << " seed 0x" << std::hex << seed << " did not end:\n"
                                             << listing(prog);
        ASSERT_EQ(board.cpu.pc(), prog.end());
        for (unsigned c = 0; c < 32; ++c) by_code[c] += board.cpu.exceptions(c);
        for (uint32_t at = kLog; at < board.cpu.gpr(fp); at += 8) {
            const uint32_t cause = board.bus.peek_word(at);
            if (cause & 0x80000000u) ++in_delay_slot;
            if (((cause >> 2) & 0x1F) == kExcInt && (cause & 0x300u)) ++software_interrupts;
        }
        for (size_t i = 0; i < prog.code.size(); ++i)
            if (board.bus.peek_word(kCode + uint32_t(4 * i)) != prog.code[i]) {
                ++code_changed;
                break;
            }
        if (board.cpu.instructions() > 2 * prog.code.size()) ++loops_repeated;
    }
    for (unsigned code : p.raises) EXPECT_GT(by_code[code], 0u) << p.name << ": never raised exception " << code;
    if (p.fault + p.trap > 0 || p.timer_period > 0) {
        EXPECT_GT(in_delay_slot, 0u) << p.name << ": none in a delay slot";
    }
    if (p.smc > 0) {
        EXPECT_GT(code_changed, programs_of(p) / 4) << p.name << ": programs rarely rewrote their code";
    }
    if (p.cop0 > 0) {
        EXPECT_GT(software_interrupts, 0u) << p.name << ": no software interrupt taken";
    }
    if (p.loop > 0) {
        EXPECT_GT(loops_repeated, programs_of(p) / 4) << p.name << ": loops rarely repeated";
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, EngineDiffTest, ::testing::Range(size_t(0), sizeof kProfiles / sizeof kProfiles[0]),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = kProfiles[info.param].name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace boardsim
