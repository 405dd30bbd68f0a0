// The translator: straight runs of MIPS I instructions compiled into host
// code, run by the interpreter loop in place of the instructions they cover.
//
// A block starts at the word where it was first reached. It holds ALU,
// shift, multiply/divide and HI/LO moves, every load and store, CP0 moves,
// rfe and the cache functions, and ends with a branch or jump and its delay
// slot, or before an instruction it leaves to the interpreter: lwc0/swc0,
// syscall, break, reserved words,
// a branch to itself (the idle loop), a branch in a delay slot, a word with
// a breakpoint, and a load whose next instruction reads the register it
// loads. That last rule is what makes the R3000 load delay a compile-time
// question: every load in a block is followed by an instruction that does
// not see the difference, so its value lands at once.
//
// A block runs only when all of it fits before the loop's next stop, so
// interrupts and device events fall between blocks exactly where the
// interpreter would take them. A device access that moves that stop, asks
// for an interrupt check or a stop, or writes code, and a store into a word
// a block was compiled from, end the block after that instruction.
// An instruction that faults is not completed: the block returns with its
// exception, which the interpreter takes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cpu/cop0.h"
#include "cpu/cpu.h"
#include "cpu/decoded_insn.h"

namespace boardsim {

// What compiled code and its slow paths see of the CPU.
struct JitBlock;
struct JitChainSite;

// A device register that takes word stores by a direct call (see
// Cpu::add_store_port): the call returns true when the CPU must look at
// the interrupt lines and the device events afterwards.
struct JitStorePort {
    uint32_t addr;
    bool (*store)(void* device, uint32_t value);
    void* device;
    bool reads_time;  // the call reads the scheduler's clock: *now is set first
    bool may_look;  // the call may return true (else it never does, and is not asked)
};

struct JitContext {
    uint32_t* regs;  // the GPR file, register 32 the sink of writes to $zero
    // RAM, page k at k * Bus::kPageSize, valid where `marks` says present.
    uint8_t* ram;
    // Per RAM byte (the block cache's table), the JitMark bits of its word:
    // the fast path of a store is for a byte marked present and nothing else,
    // that of a load for a byte marked present.
    uint8_t* marks;
    // A store into a word marked decoded marks its decoded entry stale (see
    // StaleMarks) and clears the mark; one into a word a block depends on
    // (or into a page not yet present) is the store slow path's.
    const uint8_t* page_marked;  // per RAM page: the cache's JitBlockCache::page_marked
    uint8_t* stale_marks;
    uint8_t stale_shift;
    uint8_t stale_op;
    JitBlock* const* heads;  // per RAM word, the live block that starts there
    Cop0* cp0;
    const uint32_t* line_bits;  // the interrupt lines as Cause's IP2..IP7 show them
    uint64_t cycle0;  // the cycle of the first instruction of the call
    uint64_t limit;  // instructions the call may run: a block runs whole or not at all
    uint64_t done;  // instructions done in earlier blocks of the call (set for the memory and CP0 slow paths)
    uint32_t branch_pc;  // where the block's jr or jalr goes, kept across its delay slot
    uint8_t taken;  // whether its conditional branch is taken, likewise
    uint32_t resume_pc;  // where at_stop says to go on
    // Set by at_stop when the call ends in the delay slot of a branch it ran
    // (resume_pc the slot): where the branch goes after it. The CPU clears it.
    uint8_t slot_exit;
    uint32_t slot_target;
    // Set by a shorter copy that ends after a branch, before its slot (with
    // slot_target where the branch goes after it), for at_stop: the events
    // fall between the branch and its slot, and their interrupt is taken in
    // the slot; if none is, the call ends there (slot_exit).
    uint8_t stop_in_slot;
    // Set where a checked block faults at, or leaves after, the instruction
    // right after an mfhi/mflo (at hilo_read_pc): one instruction has passed
    // since it. The CPU clears it.
    uint8_t hilo_read_near;
    uint32_t hilo_read_pc;
    uint32_t fault_code;  // the exception of a faulting instruction (ExcCode)
    uint32_t fault_address;  // and for an address error, BadVAddr
    int32_t hi_offset;  // HI and LO, as byte offsets from regs
    int32_t lo_offset;
    // Slow paths, for what the inline RAM path does not cover. `info` is the
    // access size in its low byte and the instruction's index in the block
    // above it; the cycle of the access is cycle0 + done + index.
    // load: the value (zero-extended) | status << 32.
    uint64_t (*load)(JitContext*, uint32_t addr, uint32_t info);
    uint32_t (*store)(JitContext*, uint32_t addr, uint32_t value, uint32_t info);
    // lwl/lwr (info bit 31 clear/set): the merged register value | status << 32.
    uint64_t (*load_partial)(JitContext*, uint32_t addr, uint32_t old, uint32_t info);
    // swl/swr (info bit 31 clear/set).
    uint32_t (*store_partial)(JitContext*, uint32_t addr, uint32_t value, uint32_t info);
    // mtc0 and the cache functions (op an Op, arg the decoded imm, rt the
    // value of rt), and rfe that has made an interrupt pending (arg its
    // index in the block, with kJitRfeBeforeJump; done is set): status << 32.
    uint64_t (*cop0)(JitContext*, uint32_t op, uint32_t arg, uint32_t rt);
    // Between blocks, when the block at `pc` does not fit in what is left
    // of the limit, with `done` the instructions done so far in the call
    // (ctx.done is not set): the block to go on with, or nullptr to
    // return, in either case at resume_pc. It runs a shorter copy up to the
    // stop, and at a stop that is the scheduler's, delivers the events and
    // takes the interrupt they raise, and extends the limit to the next one.
    JitBlock* (*at_stop)(JitContext*, uint32_t pc, uint64_t done);
    // The same where nothing is left of the call (as where a shorter copy
    // ends): the stop itself.
    JitBlock* (*at_end)(JitContext*, uint32_t pc, uint64_t done);
    // A jump through a register found the live block `to`: its site, not
    // linked yet, goes straight there from now on.
    void (*link_jump)(JitContext*, JitChainSite* site, JitBlock* to);
    // The check of a group of loads (see JitRun::group_loads) failed in the
    // block that starts at RAM word `head`: the block leaves before the
    // group, and the interpreter runs it.
    void (*group_miss)(JitContext*, uint32_t head);
    // A word store to a fixed port address calls the port itself while
    // ports_live is set (the bus logs no accesses; compiled code is
    // compiled again when it changes), with *now set to its cycle for a
    // port that reads the time, and after_port (done is set; the status)
    // when a port that may ask says so.
    // For an interrupt that an rfe in the slot of a closing jr or jalr
    // leaves pending, taken in place at the jump's target (see Cop0::enter):
    // the loop's exit (0: none), the run's limit, the count of interrupts
    // taken and the record of the last exception.
    const int* exit;
    const uint64_t* run_limit;
    uint64_t* interrupts_taken;
    ExceptionRecord* last_exception;
    const JitStorePort* ports;
    uint32_t port_count;
    uint8_t ports_live;
    uint64_t* now;
    uint32_t (*after_port)(JitContext*);
};

// The marks of a RAM byte.
enum JitMark : uint8_t {
    kMarkCovered = 1,  // a live block depends on the word
    kMarkDecoded = 2,  // the word may have a decoded entry
    kMarkPresent = 4,  // its page is touched: ctx.ram holds its value (for good, once set)
};

// Slow-path status.
enum JitStatus : uint32_t {
    kJitGoOn = 0,  // carry on in the block
    kJitLeave = 1,  // done; leave the block after this instruction
    kJitFault = 2,  // the access faults: the instruction does not complete
};

// In rfe's arg: it sits in the delay slot that ends the block, of a jr or
// jalr whose target (branch_pc) runs next.
constexpr uint32_t kJitRfeBeforeJump = 0x80000000u;

// A call runs a block and whatever blocks follow it while they fit within
// the limit (at most kJitMaxCall instructions). Its result: the
// instructions retired in the low word, the pc to go on at in the high
// word. kJitFaulted in the low word: the instruction at that pc faulted
// without completing and takes exception ctx.fault_code; kJitInSlot: it
// sits in the delay slot of the branch before it.
using JitFn = uint64_t (*)(JitContext*);
constexpr uint32_t kJitFaulted = 0x80000000u;
constexpr uint32_t kJitInSlot = 0x40000000u;
constexpr uint64_t kJitMaxCall = uint64_t(1) << 29;

struct JitRun;
struct JitBlock;

// A jump from the end of one block to the block that starts at a fixed
// target, patched into a direct jump once that block exists (linked) and
// back into a jump to the lookup through the heads table when it goes.
struct JitChainSite {
    uint8_t* length_at;  // disp32 of the "instructions done + its length" lea: 0 unlinked
    uint8_t* jump_at;  // rel32 of the jump
    const uint8_t* unlinked;  // where the jump goes while no block is there
    uint32_t target;  // RAM word index of the target
    JitBlock* to = nullptr;  // the block it is linked to
    // For a jump through a register (jr, jalr), which goes to the block it
    // met first: imm32 of the compare with that block's pc (1 unlinked:
    // no pc), the site linked by the lookup when it finds the block.
    uint8_t* compare_at = nullptr;
    // And the lookup's way on: five bytes that jump to link_stub (which
    // links the site) while it is unlinked, to the block found once it is.
    uint8_t* link_at = nullptr;
    const uint8_t* link_stub = nullptr;
};

struct JitBlock {
    JitFn fn = nullptr;
    const void* chained = nullptr;  // where a block that runs before it in the same call jumps
    // For the stretch before a stop that the whole block does not fit in:
    // short_for[k] is where the same run cut short to k instructions is
    // chained (see prefix below), or nullptr; compiled code looks there
    // itself. Beside chained, where compiled code reads the block.
    const void** short_for = nullptr;  // len entries, in short_for_table
    uint32_t head = 0;  // RAM word index of the first instruction
    uint32_t len = 0;  // instructions, delay slot included
    // Words the block depends on (RAM word indexes, inclusive): its own, the
    // one after it, and a load's successors when the load sits in a delay slot.
    uint32_t first = 0, last = 0;
    uint32_t extra[2] = {};
    unsigned extras = 0;
    bool live = true;
    // Compiled for the hazard checker, which may run it where its second
    // instruction is not within two of an mfhi/mflo or writes no HI/LO.
    bool checked = false;
    bool hilo_write_second = false;
    // The same run cut short, compiled when first wanted: prefix[k] runs
    // when k instructions fit. A copy that parts a branch from its slot
    // ends in the slot.
    std::unique_ptr<const JitRun> run;
    std::vector<std::unique_ptr<JitBlock>> prefix;
    // The stepping copy (JitRun::stepping), compiled when first wanted: a
    // prefix[k] for a place it stops at only names its code.
    std::unique_ptr<JitBlock> stepping;
    std::unique_ptr<const void*[]> short_for_table;
    // Its jumps to fixed targets, and the sites of other blocks linked to it.
    std::vector<JitChainSite> sites;
    JitChainSite jump_site{};  // where it ends in jr or jalr (compare_at set)
    std::vector<JitChainSite*> incoming;

    bool covers(uint32_t word) const {
        if (word >= first && word <= last) return true;
        for (unsigned i = 0; i < extras; ++i)
            if (extra[i] == word) return true;
        return false;
    }
};

// Where the translator reads the words it compiles.
class JitSource {
public:
    virtual ~JitSource() = default;
    virtual bool fetch(uint32_t pc, uint32_t& word) = 0;  // false outside allocated RAM
    virtual bool has_breakpoint(uint32_t pc) = 0;
};

// A branch or jump, which a run holds together with its delay slot.
inline bool jit_is_branch(Op op) { return (op >= Op::Bltz && op <= Op::Bgtz) || op == Op::Jr || op == Op::Jalr; }

// One run chosen for compiling: the instructions in order, the last two a
// branch and its delay slot when `ends_in_branch`. A conditional branch may
// also sit inside it, with a delay slot that cannot fault or call out: where
// it is taken, the block leaves after the slot (its side exit).
struct JitRun {
    struct Insn {
        DecodedInsn d;  // as decode() gives it: branch targets absolute
        uint32_t pc;
    };
    std::vector<Insn> insns;
    bool ends_in_branch = false;
    bool checked = false;  // chosen for the hazard checker
    bool cut_short = false;  // a shorter copy for a stop: at its end, the CPU is asked
    // The whole run, stopping before any instruction that starts a place
    // jit_steps_at() allows, once the call's limit is reached there: one
    // copy for every stop that falls inside the block at such a place.
    bool stepping = false;
    // A shorter copy whose last instruction is the branch, its delay slot
    // left out: it ends in the slot (see JitContext::stop_in_slot).
    bool ends_before_slot = false;
    // Loads and stores in a row from one base register share one check of
    // the span they reach (RAM, present, the base aligned, and for stores
    // no code there) before the first of them; where it fails the block
    // leaves there. Off for a head whose check failed again and again.
    bool group_loads = true;
    uint32_t extra[2] = {};
    unsigned extras = 0;
};

// Whether the run may be cut before instruction k (0 < k < its length):
// a run for the hazard checker is cut nowhere within two instructions of an
// mfhi/mflo, since the CPU takes two to have passed wherever compiled code
// stops.
inline bool jit_cuts_at(const JitRun& run, uint32_t k) {
    if (k < 1 || k >= run.insns.size()) return false;
    if (run.checked)
        for (uint32_t i = k >= 2 ? k - 2 : 0; i < k; ++i)
            if (run.insns[i].d.flags & kReadsHiLo) return false;
    return true;
}

// Whether a stop before instruction k may fall in the run's stepping copy:
// where it may be cut, and not in a delay slot.
inline bool jit_steps_at(const JitRun& run, uint32_t k) {
    return jit_cuts_at(run, k) && !jit_is_branch(run.insns[k - 1].d.op);
}

// Chooses the run that starts at `head`; false when there is nothing worth
// compiling there. A run for a CPU whose hazard checker is on (`checked`)
// keeps an mfhi/mflo only where the two instructions after it are in the
// run, neither writes HI/LO and the first cannot fault or end the block
// early: loads in a run never meet a hazard
// anyway, so the checker only has to look at what the run leaves out, and
// at its first two instructions (see JitBlock::hilo_write_second).
bool jit_select(uint32_t head, JitSource& src, JitRun& run, bool checked);

// Host code for the runs, in one executable arena.
class JitCodeCache {
public:
    JitCodeCache();
    ~JitCodeCache();
    JitCodeCache(const JitCodeCache&) = delete;
    JitCodeCache& operator=(const JitCodeCache&) = delete;

    // False where the host has no translator or no executable memory.
    bool usable() const;
    static bool host_supported();
    // Compiles the run into block's fn and chained. Full: the arena has no
    // room (reset() it). Fault: the emitter could not compile the run (a
    // fault of the translator, never of the firmware): the interpreter runs
    // it, and faults() counts it.
    enum class Result { Compiled, Full, Fault };
    Result compile(const JitRun& run, const JitContext& ctx, JitBlock& block);
    // Points a chain site at a live block, or back at its lookup.
    static void link(JitChainSite& site, JitBlock& to);
    static void unlink(JitChainSite& site);
    uint64_t faults() const { return faults_; }
    void reset();
    // How much of the arena compiled code may fill (at most its size).
    void set_capacity(size_t bytes);
    size_t capacity() const { return capacity_; }

private:
    void emit_shared();

    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t used_ = 0;
    uint64_t faults_ = 0;
    const uint8_t* ask_ = nullptr;  // shared by all blocks: ask the CPU at a stop
    const uint8_t* ask_at_end_ = nullptr;  // and at the end of a shorter copy
};

}  // namespace boardsim
