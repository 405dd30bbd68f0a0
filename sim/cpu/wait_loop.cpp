// Wait loops skipped exactly. One iteration of a loop is a function of what
// it reads: the registers it reads before writing them, the RAM words it
// loads, the device registers it polls. A loop qualifies when an iteration
// leaves every one of those as it found it: each register it reads first
// and also writes holds its first value again at the end (a poll that
// saves a register on the stack around a call and restores it, a stack
// pointer moved down and back up), each store goes to RAM, to a word no
// decoded instruction or compiled block stands on, and writes the value
// the word already holds (so memory is what it was), and each device read
// is of a register whose read has no effect (a quiet one). The next
// iteration then starts from the same inputs and is the same iteration, as
// long as the device values hold; it ends in the same state, having made
// the same reads at the same offsets in it.
//
// Such an iteration is run here on a copy of the registers (no effect on
// the board: stores are compared, not made), which gives its length, the
// cycle of each device read and until when each value holds; then as many
// whole iterations as surely read the same values before the run's stop
// (the scheduler's next event, the caller's limit) are skipped: the
// registers take their values after one iteration, the cycle moves on by
// the iterations' length, and the devices and the access log are told of
// the reads made. An iteration that would store a new value (the first
// time round, when a stack slot still holds something else) is not
// skipped: it runs for real, and the next one may be. An interrupt can
// only become pending through an event, which ends the skip, so it is
// taken at the cycle it would have been.
//
// A stretch over changing values. A loop on the clock (sleep: seconds and
// microseconds read, the milliseconds compared) reads new values every
// microsecond and would be skipped a microsecond at a time, though nothing
// it decides changes for a millisecond. So, where the values change before
// the stop, the iteration is run once more over bounds instead of values:
// each register, HI and LO holds bounds [least, greatest] on every value it
// takes in any of the n iterations of the stretch (from the head at cycle c
// to c + n * len, before the stop). The registers start exact (their values
// now); a RAM load gives the word as it is; a device read at offset j of
// the iteration gives the bounds the device declares for its values from
// cycle c + j to c + j + (n - 1) * len (Device::quiet_bounds; the clock
// counts up, from one microsecond value to the other within one second,
// 0..999999 across its end); each ALU operation, product and quotient gives
// bounds that hold every result of operands within its operands' bounds
// (cpu/value_bounds.h; where it cannot tell, all 32-bit values). The
// stretch is skipped only if, over the bounds, every branch decides the same
// way for all values, every jump target, load or store address is exact,
// every store stores an exact value that the word already holds (to RAM, no
// code), the walk comes back to the head after exactly the steps of the
// trial's iteration, and each register read before written comes back
// exact and equal to its first value. The walk comes after a trial of the
// first iteration, or, where the last round at the head skipped a stretch,
// in its place (a stretch to the stop is the likely case then).
//
// Why the skip is then exact: by induction on k < n, iteration k starts
// with every register it reads before writing as now, and memory as now
// (iteration 0 trivially; the stores of k change nothing, and its
// read-first registers end as they began). Its device reads fall at
// c + k * len + j, inside each read's cycles above, so each value lies in
// its declared bounds, and by the rule for each operation every value the
// iteration computes lies in the walk's bounds; the branches and targets,
// decided for all values in the bounds, are decided the same for these, so
// iteration k takes the walk's path: the same instructions, reads and stores
// at the same offsets, and what is checked of the path alone (no load in
// flight where its register is used or at the end, no branch in a slot, no
// breakpoint, the hazard checker's pairs) holds for it as for the walk. Its
// registers are then restored, the induction step. After n
// iterations, the registers it reads first are as now, and each other one
// holds what iteration n - 1 left in it, which the walk's path run once
// more on values (its steps in order, from the current registers, the
// device values read at cycle c + (n - 1) * len and on; stores and branch
// decisions left out, as that iteration's are known) computes exactly;
// the devices see n reads of each register (their order and
// values, for the access log, are read again at each cycle).
#include <algorithm>
#include <cstring>

#include "bus/byte_lanes.h"
#include "cpu/alu.h"
#include "cpu/cpu_impl.h"
#include "cpu/value_bounds.h"

namespace boardsim {

namespace {

// A load's size, and its value as its register gets it.
unsigned load_size(Op op) { return op == Op::Lw ? 4 : (op == Op::Lh || op == Op::Lhu) ? 2 : 1; }
uint32_t extend_load(Op op, uint32_t v) {
    if (op == Op::Lb) return uint32_t(int32_t(int8_t(v)));
    if (op == Op::Lh) return uint32_t(int32_t(int16_t(v)));
    return v;
}

constexpr unsigned kMaxLoopWords = 24;  // from the head to the branch back
constexpr unsigned kMaxSteps = 64;  // instructions in one iteration
constexpr unsigned kMaxDeviceReads = 8;
constexpr uint8_t kMissesToGiveUp = 4;

// Register indices of the trace: 0..31 the GPRs, the decoder's sink, HI, LO.
constexpr unsigned kHi = kSinkReg + 1, kLo = kSinkReg + 2;
constexpr uint64_t kGprBits = 0xFFFFFFFEull;  // $zero is never written

uint64_t bit(unsigned n) { return uint64_t(1) << n; }

// The target of a branch or jump in `word` at pc, when it has a fixed one.
bool fixed_target(uint32_t word, uint32_t pc, uint32_t& target, bool& unconditional) {
    const uint32_t op = word >> 26;
    const uint32_t rt = (word >> 16) & 31;
    unconditional = false;
    if (op == 2 || op == 3) {
        target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        unconditional = true;
        return true;
    }
    if ((op >= 4 && op <= 7) || (op == 1 && (rt == 0 || rt == 1 || rt == 0x10 || rt == 0x11))) {
        target = pc + 4 + (uint32_t(int32_t(int16_t(word & 0xFFFF))) << 2);
        return true;
    }
    return false;
}

bool is_register_jump(uint32_t word) { return (word >> 26) == 0 && ((word & 0x3F) == 0x08 || (word & 0x3F) == 0x09); }
// jal and jalr: the path comes back to the word after the delay slot.
bool is_call(uint32_t word) { return (word >> 26) == 3 || ((word >> 26) == 0 && (word & 0x3F) == 0x09); }

bool is_load(Op op) { return op == Op::Lw || op == Op::Lh || op == Op::Lhu || op == Op::Lb || op == Op::Lbu; }
bool is_link(Op op) { return op == Op::Jal || op == Op::Jalr || op == Op::Bltzal || op == Op::Bgezal; }

// What an instruction reads and writes of HI and LO.
uint64_t hilo_reads(const DecodedInsn& d) { return d.op == Op::Mfhi ? bit(kHi) : d.op == Op::Mflo ? bit(kLo) : 0; }
uint64_t hilo_writes(const DecodedInsn& d) {
    switch (d.op) {
        // clang-format off
        case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu: return bit(kHi) | bit(kLo);
        // clang-format on
        case Op::Mthi: return bit(kHi);
        case Op::Mtlo: return bit(kLo);
        default: return 0;
    }
}

// The words of the loop that branches back to `at`, from the head to the
// delay slot of the branch back, on the straight path from the head (a
// call returns to it); 0 when no such branch comes within a few words.
unsigned loop_words(const uint32_t* page, uint32_t at) {
    const uint32_t first = (at & kPageOffsetMask) >> 2;
    for (unsigned i = 1; i < kMaxLoopWords && first + i + 1 < Bus::kWordsPerPage; ++i) {
        const uint32_t w = page[first + i];
        const uint32_t pc = at + 4 * i;
        uint32_t target = 0;
        bool unconditional = false;
        if (fixed_target(w, pc, target, unconditional)) {
            if (target == at) return i + 2;
            if (unconditional && !is_call(w)) return 0;
        } else if (is_register_jump(w) && !is_call(w)) {
            return 0;
        }
    }
    return 0;
}

}  // namespace

// A loop head: a branch back to `at` within a few words on the straight
// path from it, and in those words no register read that the loop writes
// later without writing it first (in the order of the words: a counted loop
// fails here, a poll passes; the run itself decides exactly). A register
// the loop only reloads (lw, lh, lb: a restore from the stack) or moves by
// addiu steps that add up to zero (the stack pointer) may be read first.
bool Cpu::Impl::wait_loop_head(uint32_t at) {
    const uint32_t* page = pages[(at - Bus::kRamBase) >> Bus::kPageBits];
    if (!page) return false;
    const uint32_t first = (at & kPageOffsetMask) >> 2;
    const unsigned words = loop_words(page, at);
    if (words == 0) return false;
    uint64_t written_all = 0;
    uint64_t restored = kGprBits;  // reloaded or moved back, and written no other way
    int32_t moved[kSinkReg] = {};
    DecodedInsn body[kMaxLoopWords + 1];
    for (unsigned i = 0; i < words; ++i) {
        const DecodedInsn& d = body[i] = decode(page[first + i], at + 4 * i);
        written_all |= hilo_writes(d);
        if (d.dst == kSinkReg) continue;
        written_all |= bit(d.dst);
        if (d.op == Op::Addiu && d.rs == d.dst)
            moved[d.dst] += int32_t(d.imm);
        else if (!is_load(d.op) && !is_link(d.op))
            restored &= ~bit(d.dst);
    }
    for (unsigned r = 1; r < kSinkReg; ++r)
        if (moved[r] != 0) restored &= ~bit(r);
    uint64_t written = 0;
    for (unsigned i = 0; i < words; ++i) {
        const uint64_t reads = (uint64_t(body[i].reads) & kGprBits) | hilo_reads(body[i]);
        if (reads & written_all & ~written & ~restored) return false;
        if (body[i].dst != kSinkReg) written |= bit(body[i].dst);
        written |= hilo_writes(body[i]);
    }
    return true;
}

// The head gives up its mark after a few attempts in a row that could have
// skipped and did not (a store of a new value each time round, a register
// that does not come back to its value, a value that changes every cycle):
// the word then runs as any other, compiled where it can be.
void Cpu::Impl::wait_loop_missed(DecodedInsn* head, uint32_t at) {
    if (head->op != Op::WaitLoop || ++head->wait_misses < kMissesToGiveUp) return;
    head->wait_misses = 0;
    head->op = head->marked_op;
    if (jit_on) jit_compile(head, at);
}

// The word at pc as decode() gives it: its decoded entry where it has one
// (under its mark, the branch target made absolute again), which saves the
// decoding on every trial.
DecodedInsn Cpu::Impl::trial_decode(uint32_t word, uint32_t pc) const {
    DecodedInsn d;
    std::memcpy(&d, code + ((pc - Bus::kRamBase) >> 2), sizeof d);
    switch (d.op) {
        case Op::Decode:
        case Op::Breakpoint: return decode(word, pc);
        // clang-format off
        case Op::JitBlock: case Op::WaitLoop: case Op::NopRun: d.op = d.marked_op; break;
        // clang-format on
        default: break;
    }
    if (d.op >= Op::Bltz && d.op <= Op::Bgtz && !(d.flags & kFarTarget)) d.imm = pc + 4 * d.imm;
    return d;
}

// One iteration as a trial runs it, on a copy of the registers.
struct WaitTrial {
    uint32_t r[kLo + 1];
    // Per step of the iteration, a bit: it reads HI/LO (mfhi, mflo), it
    // writes them (mult, div, mthi, mtlo); and the last step's address.
    uint64_t hilo_read_steps = 0, hilo_write_steps = 0;
    uint32_t last_step_pc = 0;
    Bus::RepeatedRead polls[kMaxDeviceReads];
    Cycle until[kMaxDeviceReads];
    unsigned device_reads = 0;
    uint64_t written = 0, read_first = 0;
    unsigned len = 0;
    // The walk over bounds keeps its path: each step and its address.
    DecodedInsn steps[kMaxSteps];
    uint32_t step_pcs[kMaxSteps];
};

// Skips on while the loop goes on and there is room for another iteration:
// each round ends where a value read may change (a clock's next
// microsecond) or, over a stretch of changing values, where the loop may
// leave.
uint64_t Cpu::Impl::skip_wait_loop(uint32_t head, Cycle cycle, uint64_t room, bool hazards, HazardState& hz) {
    uint64_t total = 0, len = 1;
    while (room - total >= len) {
        const uint64_t k = skip_wait_round(head, cycle + total, room - total, hazards, hz, len);
        if (k == 0) break;
        total += k;
    }
    return total;
}

uint64_t Cpu::Impl::skip_wait_round(uint32_t head, Cycle cycle, uint64_t room, bool hazards, HazardState& hz,
                                    uint64_t& len) {
    DecodedInsn* const head_entry = code + ((head - Bus::kRamBase) >> 2);
    WaitTrial t;  // the path: the first iteration's trial, or the walk's over bounds
    WaitTrial at_end;
    const WaitTrial* last = &t;
    uint64_t n = 0;
    // Where the last round at this head skipped a stretch, a stretch to the
    // stop is tried first, the walk over bounds checking the path itself.
    if (wait_hint_head == head) {
        const uint64_t m = room / wait_hint_len;
        if (m >= 2 && wait_stretch_holds(head, cycle, wait_hint_len, m, nullptr, t) &&
            wait_replay(t, cycle + (m - 1) * wait_hint_len, at_end)) {
            n = m;
            last = &at_end;
        }
    }
    if (last == &t) {
        wait_hint_head = 0;
        if (!wait_trial(head, cycle, t, true)) return 0;
        // Every skipped iteration must end by the stop (the head's next run
        // stays this side of it) and read each device value before it
        // changes.
        const uint64_t room_for = room / t.len;
        n = room_for;
        bool by_values = false;
        for (unsigned i = 0; i < t.device_reads; ++i) {
            if (t.until[i] == kNever) continue;
            const Cycle first = t.polls[i].first;
            const uint64_t fit = t.until[i] > first ? (t.until[i] - first + t.len - 1) / t.len : 0;
            if (fit < n) n = fit, by_values = true;
        }

        // Where the values change sooner than the room ends, a longer
        // stretch over changing values, the longest the bounds prove
        // (halving the difference from what is known to hold), its registers
        // those the last iteration leaves.
        if (by_values && room_for >= 2 * n + 2) {
            uint64_t m = room_for;
            WaitTrial walked;
            while (m > n && !wait_stretch_holds(head, cycle, t.len, m, &t, walked)) m = n + (m - n) / 2;
            if (m > n && wait_replay(walked, cycle + (m - 1) * t.len, at_end)) {
                n = m;
                last = &at_end;
                wait_hint_head = head;
                wait_hint_len = t.len;
            }
        }
        if (n == 0) {
            if (room >= t.len) wait_loop_missed(head_entry, head);  // the values change too often
            return 0;
        }
    }
    len = t.len;

    // The hazard checker would say nothing in any of them: no step writes
    // HI/LO within two of one that reads them, counting on from the head's
    // check (hz) through the first iteration, and from one iteration's end
    // into the next one's first two steps (all later iterations are the
    // same). The next head's check then finds one step since the last
    // mfhi/mflo if that was the iteration's last step, else two or more (and
    // where it finds two, which mfhi/mflo it was goes into no report).
    HazardState checked = hz;
    if (hazards && (t.hilo_read_steps | t.hilo_write_steps)) {
        const uint64_t r = t.hilo_read_steps, w = t.hilo_write_steps;
        const uint64_t last_bit = bit(t.len - 1), second_last = bit(t.len - 2);  // an iteration has two steps or more
        const uint32_t since = hz.since_hilo_read;
        bool hazard = (w & ((r << 1) | (r << 2)) & ~uint64_t(1)) != 0;  // within the iteration
        hazard = hazard || ((w & 2) && since < 2) || ((w & 4) && since == 0);  // after the head's check
        hazard = hazard || ((w & 1) && (r & (last_bit | second_last))) || ((w & 2) && (r & last_bit));  // into the next
        if (hazard) return 0;
        checked.since_hilo_read = 2;
        if (r & last_bit) {
            checked.since_hilo_read = 1;
            checked.hilo_read_pc = t.last_step_pc;
        }
    } else if (hazards) {
        checked.since_hilo_read = 2;
    }

    head_entry->wait_misses = 0;
    for (uint64_t w = last->written & kGprBits; w; w &= w - 1) {
        const unsigned i = unsigned(__builtin_ctzll(w));
        regs[i] = last->r[i];
    }
    hi = last->r[kHi];
    lo = last->r[kLo];
    hz = checked;
    if (last != &t && bus.access_log_enabled()) {
        // The access log gets each read with the value it gave.
        const Cycle saved_now = sched.now();
        for (uint64_t k = 0; k < n; ++k)
            for (unsigned i = 0; i < t.device_reads; ++i) {
                Bus::RepeatedRead one = t.polls[i];
                one.first += k * len;
                sched.set_now(one.first);
                Cycle stable = kNever;
                bus.peek_quiet(one.addr, one.value, stable);
                bus.repeat_reads(&one, 1, len, 1);
            }
        sched.set_now(saved_now);
    } else {
        bus.repeat_reads(t.polls, t.device_reads, len, n);
    }
    wait_skipped += n * len;
    return n * len;
}

// One iteration from the head at `cycle`, on a copy of the registers, the
// board left as it was. False where it cannot be skipped (counted as a miss
// when count_misses).
bool Cpu::Impl::wait_trial(uint32_t head, Cycle cycle, WaitTrial& t, bool count_misses) {
    DecodedInsn* const head_entry = code + ((head - Bus::kRamBase) >> 2);
    t.hilo_read_steps = t.hilo_write_steps = 0;
    t.device_reads = 0;
    uint32_t* const r = t.r;
    std::copy(regs, regs + 32, r);
    r[kSinkReg] = 0;
    r[kHi] = hi;
    r[kLo] = lo;

    uint64_t written = 0, read_first = 0;
    unsigned pending_load = kSinkReg;  // the register the previous step loaded
    unsigned calls = 0;  // calls made from the loop and not yet returned from
    uint32_t pc = head, npc = head + 4;
    bool in_slot = false;
    unsigned n_steps = 0;
    const Cycle saved_now = sched.now();
    struct RestoreNow {
        Scheduler& s;
        Cycle c;
        ~RestoreNow() { s.set_now(c); }
    } restore{sched, saved_now};

    // Inside the loop's words, or in a function they called, an attempt
    // that fails counts as a miss; once the path has left them (the branch
    // back not taken), the loop is ending and nothing is counted.
    auto miss = [&]() -> bool {
        if (!count_misses) return false;
        const uint32_t* const head_page = pages[(head - Bus::kRamBase) >> Bus::kPageBits];
        const uint32_t loop_end = head + 4 * (head_page ? loop_words(head_page, head) : 0);
        if (calls > 0 || (pc >= head && pc < loop_end)) wait_loop_missed(head_entry, head);
        return false;
    };

    for (;;) {
        if (n_steps == kMaxSteps) {
            if (count_misses) wait_loop_missed(head_entry, head);
            return false;
        }
        if ((pc - Bus::kRamBase) & kFetchBadBits) return false;
        if (!breakpoints.empty() && breakpoints.count(pc)) return false;
        const uint32_t* page = pages[(pc - Bus::kRamBase) >> Bus::kPageBits];
        if (!page) return false;
        const DecodedInsn d = trial_decode(page[(pc & kPageOffsetMask) >> 2], pc);
        const uint64_t reads = (uint64_t(d.reads) & kGprBits) | hilo_reads(d);
        const uint64_t writes = (d.dst != kSinkReg ? bit(d.dst) : 0) | hilo_writes(d);
        // The load before lands at once only if this one neither reads nor
        // writes its register.
        if (pending_load != kSinkReg && ((reads | writes) & bit(pending_load))) return miss();
        pending_load = kSinkReg;
        read_first |= reads & ~written;
        written |= writes;
        t.last_step_pc = pc;
        if (hilo_reads(d)) t.hilo_read_steps |= bit(n_steps);
        if (hilo_writes(d)) t.hilo_write_steps |= bit(n_steps);
        const Cycle at = cycle + n_steps;

        uint32_t next_pc = npc + 4;
        bool branch = false, taken = false;
        uint32_t target = d.imm;
        const uint32_t rs = r[d.rs], rt = r[d.rt];
        uint32_t result = 0;
        bool writes_dst = true;
        switch (d.op) {
            case Op::Nop: writes_dst = false; break;
            case Op::Mfhi: result = r[kHi]; break;
            case Op::Mflo: result = r[kLo]; break;
            // clang-format off
            case Op::Mthi: r[kHi] = rs; writes_dst = false; break;
            case Op::Mtlo: r[kLo] = rs; writes_dst = false; break;
            case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu:
                // clang-format on
                multiply_divide(d.op, rs, rt, r[kHi], r[kLo]);
                writes_dst = false;
                break;
            // clang-format off
            case Op::Lb: case Op::Lbu: case Op::Lh: case Op::Lhu: case Op::Lw: {
                // clang-format on
                const unsigned size = load_size(d.op);
                const uint32_t a = rs + d.imm;
                if (a & (size - 1)) return miss();
                uint32_t v = 0;
                if (Bus::is_ram(a)) {
                    v = extract_lane(bus.ram_page(a)[(a & kPageOffsetMask) >> 2], a, size);
                } else {
                    if (size != 4 || t.device_reads == kMaxDeviceReads) return miss();
                    sched.set_now(at);
                    Cycle stable = kNever;
                    // A read with an effect: this iteration cannot be skipped.
                    if (!bus.peek_quiet(a, v, stable)) return miss();
                    t.polls[t.device_reads] = Bus::RepeatedRead{a, v, at};
                    t.until[t.device_reads++] = stable;
                }
                v = extend_load(d.op, v);
                result = v;
                pending_load = d.dst;
                break;
            }
            // clang-format off
            case Op::Sb: case Op::Sh: case Op::Sw: {
                // clang-format on
                const unsigned size = d.op == Op::Sw ? 4 : d.op == Op::Sh ? 2 : 1;
                if (!store_changes_nothing(rs + d.imm, size, rt)) return miss();
                writes_dst = false;
                break;
            }
            default:  // branches, the ALU; else stores, traps, coprocessor 0, what faults
                if (bool links = false; branch_decision(d, rs, rt, taken, target, links)) {
                    branch = true;
                    writes_dst = links;
                    result = npc + 4;  // the word after the slot
                } else if (!alu_value(d, rs, rt, result)) {
                    return miss();
                }
                break;
        }
        if (writes_dst) r[d.dst] = result;
        if (branch && in_slot) return miss();
        if (taken && is_link(d.op)) {
            ++calls;
        } else if (d.op == Op::Jr && calls > 0) {
            --calls;
        }
        ++n_steps;
        in_slot = branch;
        pc = npc;
        npc = taken ? target : next_pc;
        if (pc == head && !in_slot) break;  // round once
    }

    // The iteration must leave nothing in flight, and each register it
    // read before writing must hold its first value again.
    if (pending_load != kSinkReg) return miss();
    for (uint64_t both = read_first & written; both; both &= both - 1) {
        const unsigned i = unsigned(__builtin_ctzll(both));
        const uint32_t first_value = i == kHi ? hi : i == kLo ? lo : regs[i];
        if (r[i] != first_value) return miss();
    }
    t.written = written;
    t.read_first = read_first;
    t.len = n_steps;
    return true;
}

// A store of `value` (its low `size` bytes) at a: to RAM, to a word no
// decoded instruction or compiled block stands on, the value it holds.
bool Cpu::Impl::store_changes_nothing(uint32_t a, unsigned size, uint32_t value) const {
    if ((a & (size - 1)) || !Bus::is_ram(a)) return false;
    const uint32_t off = a - Bus::kRamBase;
    const uint32_t* words = pages[off >> Bus::kPageBits];
    if (!words) return false;
    if (code_pages[off >> Bus::kPageBits] && (code[off >> 2].op != Op::Decode || jit.covered(off)))
        return false;  // a real store would drop decoded code
    return extract_lane(words[(off & kPageOffsetMask) >> 2], a, size) == (value & lane_mask(size));
}

// Whether the n iterations from the head at `cycle` (the first is t) all
// follow t's path and come back to its registers, over the bounds of the
// device values: the iteration is run once on bounds instead of values.
bool Cpu::Impl::wait_stretch_holds(uint32_t head, Cycle cycle, unsigned len, uint64_t n, const WaitTrial* trial,
                                   WaitTrial& path) {
    Bounds r[kLo + 1];
    for (unsigned i = 0; i < 32; ++i) r[i] = exactly(regs[i]);
    r[kSinkReg] = exactly(0);
    r[kHi] = exactly(hi);
    r[kLo] = exactly(lo);
    const Cycle stretch = (n - 1) * len;
    uint32_t pc = head, npc = head + 4;
    bool in_slot = false;
    unsigned steps = 0, device_reads = 0;
    unsigned pending_load = kSinkReg;
    uint64_t written = 0, read_first = 0;
    path.hilo_read_steps = path.hilo_write_steps = 0;
    for (;;) {
        if (steps == len) return false;
        if ((pc - Bus::kRamBase) & kFetchBadBits) return false;
        if (!breakpoints.empty() && breakpoints.count(pc)) return false;
        const uint32_t* page = pages[(pc - Bus::kRamBase) >> Bus::kPageBits];
        if (!page) return false;
        const DecodedInsn d = trial_decode(page[(pc & kPageOffsetMask) >> 2], pc);
        path.steps[steps] = d;
        path.step_pcs[steps] = pc;
        // The path's own record, as the trial keeps it.
        const uint64_t reads = (uint64_t(d.reads) & kGprBits) | hilo_reads(d);
        const uint64_t writes = (d.dst != kSinkReg ? bit(d.dst) : 0) | hilo_writes(d);
        if (pending_load != kSinkReg && ((reads | writes) & bit(pending_load))) return false;
        pending_load = is_load(d.op) ? d.dst : kSinkReg;
        read_first |= reads & ~written;
        written |= writes;
        path.last_step_pc = pc;
        if (hilo_reads(d)) path.hilo_read_steps |= bit(steps);
        if (hilo_writes(d)) path.hilo_write_steps |= bit(steps);
        const Bounds s = r[d.rs], u = r[d.rt];
        uint32_t next_pc = npc + 4;
        bool branch = false;
        Decided taken = Decided::No;
        uint32_t target = d.imm;
        Bounds result = exactly(0);
        bool writes_dst = true;
        switch (d.op) {
            case Op::Nop: writes_dst = false; break;
            case Op::Mfhi: result = r[kHi]; break;
            case Op::Mflo: result = r[kLo]; break;
            // clang-format off
            case Op::Mthi: r[kHi] = s; writes_dst = false; break;
            case Op::Mtlo: r[kLo] = s; writes_dst = false; break;
            // clang-format on
            case Op::Mult:
            case Op::Multu:
            case Op::Div:
            case Op::Divu:
                if (s.exact() && u.exact()) {
                    uint32_t h = 0, l = 0;
                    multiply_divide(d.op, s.least, u.least, h, l);
                    r[kHi] = exactly(h);
                    r[kLo] = exactly(l);
                } else if (d.op == Op::Mult || d.op == Op::Multu) {
                    multiply_bounds(s, u, d.op == Op::Mult, r[kHi], r[kLo]);
                } else {
                    divide_bounds(s, u, d.op == Op::Div, r[kHi], r[kLo]);
                }
                writes_dst = false;
                break;
            // clang-format off
            case Op::Lb: case Op::Lbu: case Op::Lh: case Op::Lhu: case Op::Lw: {
                // clang-format on
                if (!s.exact()) return false;
                const unsigned size = load_size(d.op);
                const uint32_t a = s.least + d.imm;
                if (a & (size - 1)) return false;
                if (Bus::is_ram(a)) {
                    uint32_t v = extract_lane(bus.ram_page(a)[(a & kPageOffsetMask) >> 2], a, size);
                    v = extend_load(d.op, v);
                    result = exactly(v);
                } else {
                    const Cycle at = cycle + steps;
                    if (size != 4 || device_reads == kMaxDeviceReads) return false;
                    if (trial && (device_reads == trial->device_reads || trial->polls[device_reads].addr != a ||
                                  trial->polls[device_reads].first != at))
                        return false;
                    if (!bus.quiet_bounds(a, at, at + stretch, result.least, result.greatest)) {
                        // A value that holds all along, as the trial found it.
                        if (!trial || trial->until[device_reads] <= at + stretch) return false;
                        result = exactly(trial->polls[device_reads].value);
                    }
                    path.polls[device_reads++] = Bus::RepeatedRead{a, result.least, at};
                }
                break;
            }
            // clang-format off
            case Op::Sb: case Op::Sh: case Op::Sw: {
                // clang-format on
                const unsigned size = d.op == Op::Sw ? 4 : d.op == Op::Sh ? 2 : 1;
                if (!s.exact() || !u.exact() || !store_changes_nothing(s.least + d.imm, size, u.least)) return false;
                writes_dst = false;
                break;
            }
            // clang-format off
            case Op::Beq: branch = true; taken = equal(s, u); writes_dst = false; break;
            case Op::Bne: branch = true; taken = negate(equal(s, u)); writes_dst = false; break;
            case Op::Blez: branch = true; taken = negate(below(exactly(0), s, true)); writes_dst = false; break;
            case Op::Bgtz: branch = true; taken = below(exactly(0), s, true); writes_dst = false; break;
            case Op::Bltz: branch = true; taken = below(s, exactly(0), true); writes_dst = false; break;
            case Op::Bgez: branch = true; taken = negate(below(s, exactly(0), true)); writes_dst = false; break;
            case Op::Bltzal: branch = true; taken = below(s, exactly(0), true); result = exactly(npc + 4); break;
            case Op::Bgezal: branch = true; taken = negate(below(s, exactly(0), true)); result = exactly(npc + 4); break;
            case Op::J: branch = true; taken = Decided::Yes; writes_dst = false; break;
            case Op::Jal: branch = true; taken = Decided::Yes; result = exactly(npc + 4); break;
            // clang-format on
            case Op::Jr:
            case Op::Jalr:
                if (!s.exact()) return false;
                branch = true;
                taken = Decided::Yes;
                target = s.least;
                writes_dst = d.op == Op::Jalr;
                result = exactly(npc + 4);
                break;
            default:
                if (!alu_bounds(d, s, u, result)) return false;
                break;
        }
        if (taken == Decided::Either) return false;  // the iterations may part here
        if (writes_dst) r[d.dst] = result;
        ++steps;
        if (branch && in_slot) return false;
        in_slot = branch;
        pc = npc;
        npc = taken == Decided::Yes ? target : next_pc;
        if (pc == head && !in_slot) break;
    }
    if (steps != len || pending_load != kSinkReg || (trial && device_reads != trial->device_reads)) return false;
    for (uint64_t both = read_first & written; both; both &= both - 1) {
        const unsigned i = unsigned(__builtin_ctzll(both));
        const uint32_t first_value = i == kHi ? hi : i == kLo ? lo : regs[i];
        if (!r[i].exact() || r[i].least != first_value) return false;
    }
    path.device_reads = device_reads;
    path.written = written;
    path.read_first = read_first;
    path.len = steps;
    return true;
}

// The registers, HI and LO that one iteration of the walked path leaves,
// run from the head at `cycle` on the current registers: the path's steps
// as they are, the device values as they read then. A store is left out
// (it changes nothing, as the walk found) and so is a branch decision
// (each goes the walk's way).
bool Cpu::Impl::wait_replay(const WaitTrial& path, Cycle cycle, WaitTrial& out) {
    uint32_t* const r = out.r;
    std::copy(regs, regs + 32, r);
    r[kSinkReg] = 0;
    r[kHi] = hi;
    r[kLo] = lo;
    const Cycle saved_now = sched.now();
    struct RestoreNow {
        Scheduler& s;
        Cycle c;
        ~RestoreNow() { s.set_now(c); }
    } restore{sched, saved_now};
    for (unsigned i = 0; i < path.len; ++i) {
        const DecodedInsn& d = path.steps[i];
        const uint32_t rs = r[d.rs], rt = r[d.rt];
        uint32_t result = 0;
        switch (d.op) {
            // clang-format off
            case Op::Nop: case Op::Sb: case Op::Sh: case Op::Sw:
            case Op::Beq: case Op::Bne: case Op::Blez: case Op::Bgtz: case Op::Bltz: case Op::Bgez:
            case Op::J: case Op::Jr:
                continue;
            case Op::Bltzal: case Op::Bgezal: case Op::Jal: case Op::Jalr:
                result = path.step_pcs[i] + 8; break;  // the word after the slot
            case Op::Mfhi: result = r[kHi]; break;
            case Op::Mflo: result = r[kLo]; break;
            case Op::Mthi: r[kHi] = rs; continue;
            case Op::Mtlo: r[kLo] = rs; continue;
            case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu:
                // clang-format on
                multiply_divide(d.op, rs, rt, r[kHi], r[kLo]);
                continue;
            // clang-format off
            case Op::Lb: case Op::Lbu: case Op::Lh: case Op::Lhu: case Op::Lw: {
                // clang-format on
                const unsigned size = load_size(d.op);
                const uint32_t a = rs + d.imm;
                uint32_t v = 0;
                if (Bus::is_ram(a)) {
                    v = extract_lane(bus.ram_page(a)[(a & kPageOffsetMask) >> 2], a, size);
                } else {
                    sched.set_now(cycle + i);
                    Cycle stable = kNever;
                    if (!bus.peek_quiet(a, v, stable)) return false;
                }
                v = extend_load(d.op, v);
                result = v;
                break;
            }
            default:
                if (!alu_value(d, rs, rt, result)) return false;
                break;
        }
        r[d.dst] = result;
    }
    out.written = path.written;
    out.len = path.len;
    return true;
}

}  // namespace boardsim
