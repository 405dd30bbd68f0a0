#include "cpu/cpu.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "bus/byte_lanes.h"
#include "core/hex.h"
#include "cpu/cop0.h"
#include "cpu/decoded_insn.h"
#include "cpu/jit/jit.h"
#include "cpu/reg_names.h"

namespace boardsim {

namespace {

constexpr uint32_t kPageOffsetMask = Bus::kPageSize - 1;
constexpr uint32_t kRamSpan = Bus::kRamEnd - Bus::kRamBase;
constexpr uint32_t kRamWords = kRamSpan / 4;
// A pc is a fetchable RAM word when none of these bits of its offset from
// the RAM base is set: one test covers the range and the alignment.
constexpr uint32_t kFetchBadBits = ~(kRamSpan - 4);
constexpr uint32_t kNoPc = 1;  // never a valid pc (misaligned)

// Why the inner loop left before its stop cycle.
enum class Exit { None, Recheck, Breakpoint, Halted, Hazard };

// What the hazard checker remembers between instructions.
struct HazardState {
    bool load_partial = false;  // the load in flight is an lwl/lwr
    uint32_t load_pc = 0;
    uint32_t since_hilo_read = 2;  // instructions since the last mfhi/mflo (saturates at 2)
    uint32_t hilo_read_pc = 0;
};

// One T per word of RAM, in one reservation that the host fills with zero
// pages on first touch, so that a pc and its entry convert with one
// subtraction and no page lookup. For decoded entries (a zero entry is
// undecoded), one past the end stands for the word after RAM: it never
// decodes, and the fetch there faults.
template <typename T>
class PerRamWord {
public:
    PerRamWord() {
        void* p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        entries_ = static_cast<T*>(p);
    }
    ~PerRamWord() { munmap(entries_, bytes()); }
    PerRamWord(const PerRamWord&) = delete;
    PerRamWord& operator=(const PerRamWord&) = delete;

    T* entries() const { return entries_; }

private:
    static size_t bytes() { return (size_t(kRamWords) + 1) * sizeof(T); }
    T* entries_;
};

// BOARDSIM_JIT=0 (or "off") in the environment keeps the translator off.
bool jit_wanted_by_environment() {
    const char* v = std::getenv("BOARDSIM_JIT");
    return !(v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0));
}

}  // namespace

struct Cpu::Impl {
    Impl(Bus& b, Scheduler& s, IrqLines& i)
        : bus(b), sched(s), irq(i), pages(b.page_table()), code(decoded_ram.entries()),
          code_pages(Bus::kPageCount, 0), jit_heads(jit_head_table.entries()), jit_page_blocks(Bus::kPageCount),
          jit_source(*this) {
        bus.set_code_write_hook([this](uint32_t addr, uint32_t len) { invalidate(addr, len); });
        bad_fetch[0].op = bad_fetch[1].op = Op::BadFetch;
        jit_ctx.regs = regs;
        jit_ctx.pages = pages;
        jit_ctx.code_pages = code_pages.data();
        jit_ctx.code = code;
        jit_ctx.heads = jit_heads;
        jit_ctx.cp0 = &cp0;
        jit_ctx.line_bits = irq.cause_bits_location();
        jit_ctx.hi_offset = int32_t(reinterpret_cast<char*>(&hi) - reinterpret_cast<char*>(regs));
        jit_ctx.lo_offset = int32_t(reinterpret_cast<char*>(&lo) - reinterpret_cast<char*>(regs));
        jit_ctx.load = &Impl::jit_load;
        jit_ctx.store = &Impl::jit_store;
        jit_ctx.load_partial = &Impl::jit_load_partial;
        jit_ctx.store_partial = &Impl::jit_store_partial;
        jit_ctx.cop0 = &Impl::jit_cop0;
        jit_ctx.at_stop = &Impl::jit_at_stop;
        jit_ctx.cpu = this;
        jit_on = jit_code.usable() && jit_wanted_by_environment();
        reset(Bus::kRamBase);
    }

    Bus& bus;
    Scheduler& sched;
    IrqLines& irq;
    uint32_t* const* pages;
    PerRamWord<DecodedInsn> decoded_ram;
    DecodedInsn* const code;       // the entry of RAM word n is code[n]
    std::vector<uint8_t> code_pages;  // per RAM page: has held code (entries may be decoded)
    // A jump outside RAM or to a misaligned address goes to bad_fetch[0],
    // which remembers where in bad_fetch_pc; [1] is the word after it.
    DecodedInsn bad_fetch[2] = {};
    uint32_t bad_fetch_pc = 0;

    uint32_t regs[kRegFileSize] = {};
    uint32_t hi = 0, lo = 0;
    uint32_t pc = 0, npc = 0;
    bool in_slot = false;  // the instruction at pc sits in a branch delay slot
    uint32_t load_reg = kSinkReg;  // the load in flight: lands after the next instruction
    uint32_t load_value = 0;
    Cop0 cp0;

    uint64_t retired = 0;
    uint64_t cache_op_count[4] = {};
    uint64_t exception_count[32] = {};
    ExceptionRecord last_exception;

    HazardMode hazard_mode = HazardMode::Off;
    std::function<void(const Hazard&)> hazard_handler;
    Hazard last_hazard;
    HazardState hazard_state;

    // Decoded entries at these addresses carry the Breakpoint mark.
    std::unordered_set<uint32_t> breakpoints;
    uint32_t breakpoint_resume_pc = kNoPc;  // the breakpoint run() last stopped at

    // The translator: a compiled block per word that starts one (its entry
    // marked JitBlock), and per RAM page the live blocks that depend on
    // words in it.
    struct Source : JitSource {
        explicit Source(Impl& i) : impl(i) {}
        bool fetch(uint32_t at, uint32_t& word) override {
            const uint32_t* page = impl.pages[(at - Bus::kRamBase) >> Bus::kPageBits];
            if (!page) return false;
            word = page[(at & kPageOffsetMask) >> 2];
            return true;
        }
        bool has_breakpoint(uint32_t at) override {
            return !impl.breakpoints.empty() && impl.breakpoints.count(at);
        }
        Impl& impl;
    };
    bool jit_on = false;
    JitCodeCache jit_code;
    JitContext jit_ctx{};
    PerRamWord<JitBlock*> jit_head_table;
    JitBlock** const jit_heads;
    std::vector<std::unique_ptr<JitBlock>> jit_all;  // compiled since the arena was last emptied
    std::vector<std::vector<JitBlock*>> jit_page_blocks;
    Source jit_source;
    uint64_t jit_compiled = 0;
    uint64_t jit_retired = 0;
    uint64_t jit_kills = 0;  // blocks dropped, ever: a device access that drops one ends the call
    uint64_t jit_flush_count = 0;

    bool stop_requested = false;
    // The inner loop compares the cycle against its copy of stop_at only.
    // It is run_limit (the end of this run, lowered by device accesses), or
    // 0 while something needs a look between instructions: a load in its
    // delay slot (the loop's load_stage), a CP0 write, a stop request.
    Cycle stop_at = 0;
    Cycle run_limit = 0;
    Cycle caller_limit = 0;       // the limit run() was given
    bool deliver_events = false;  // run_with_events(): the loop runs due events itself
    Exit exit = Exit::None;

    void reset(uint32_t entry) {
        std::fill(std::begin(regs), std::end(regs), 0u);
        hi = lo = 0;
        cp0.reset();
        pc = entry;
        npc = entry + 4;
        in_slot = false;
        load_reg = kSinkReg;
        retired = 0;
        std::fill(std::begin(cache_op_count), std::end(cache_op_count), 0u);
        std::fill(std::begin(exception_count), std::end(exception_count), 0u);
        last_exception = ExceptionRecord{};
        hazard_state = HazardState{};
        breakpoint_resume_pc = kNoPc;
        stop_requested = false;
    }

    void commit_load() {
        regs[load_reg] = load_value;
        load_reg = kSinkReg;
    }

    // The entry to run for address `at`: its decoded word, or bad_fetch.
    DecodedInsn* entry_for(uint32_t at) {
        uint32_t off = at - Bus::kRamBase;
        if (off & kFetchBadBits) {
            bad_fetch_pc = at;
            return bad_fetch;
        }
        return code + (off >> 2);
    }
    // The address an entry stands for (also bad_fetch and the one after).
    uint32_t address_of(const DecodedInsn* e) const {
        if (e == bad_fetch || e == bad_fetch + 1) return bad_fetch_pc + uint32_t(e - bad_fetch) * 4u;
        return Bus::kRamBase + uint32_t(e - code) * 4u;
    }

    // Decodes RAM entry e in place; false for the entry past the end of RAM.
    bool decode_entry(DecodedInsn* e) {
        uint32_t index = uint32_t(e - code);
        if (index >= kRamWords) return false;
        uint32_t at = Bus::kRamBase + index * 4u;
        uint32_t page = index / Bus::kWordsPerPage;
        note_code_page(page);
        const uint8_t covered = e->covered;
        *e = decode(pages[page][index % Bus::kWordsPerPage], at);
        e->covered = covered;
        // The loop follows a branch by the distance to its target's entry.
        if (e->op >= Op::Bltz && e->op <= Op::Bgtz) {
            if ((e->imm - Bus::kRamBase) & kFetchBadBits)
                e->flags |= kFarTarget;
            else
                e->imm = uint32_t(int32_t(e->imm - at) / 4);
        }
        if (!breakpoints.empty() && breakpoints.count(at)) {
            e->marked_op = e->op;
            e->op = Op::Breakpoint;
        } else if (jit_on) {
            jit_compile(e, at);
        }
        return true;
    }

    void note_code_page(uint32_t page) {
        if (code_pages[page]) return;
        bus.ram_page(Bus::kRamBase + page * Bus::kPageSize);
        code_pages[page] = true;
        bus.mark_code_page(page);
    }

    // Compiles the block that starts at entry e (address at), if any.
    void jit_compile(DecodedInsn* e, uint32_t at) {
        JitRun run;
        if (!jit_select(at, jit_source, run, hazard_mode != HazardMode::Off)) return;
        auto block = std::make_unique<JitBlock>();
        JitBlock& b = *block;
        if (!jit_code.compile(run, jit_ctx, b)) {  // the arena is full: start it afresh
            jit_flush();
            if (!jit_code.compile(run, jit_ctx, b)) return;
        }
        b.head = uint32_t(e - code);
        b.len = uint32_t(run.insns.size());
        b.first = b.head;
        b.last = b.head + b.len - 1;
        // A load at the end was compiled knowing the word after it.
        if (!run.ends_in_branch && lands_late(run.insns.back().d)) ++b.last;
        b.extras = run.extras;
        for (unsigned k = 0; k < run.extras; ++k) b.extra[k] = run.extra[k];
        for_each_page(b, [&](uint32_t page) {
            note_code_page(page);
            jit_page_blocks[page].push_back(&b);
        });
        for (uint32_t w = b.first; w <= b.last; ++w) code[w].covered = 1;
        for (unsigned k = 0; k < b.extras; ++k) code[b.extra[k]].covered = 1;
        jit_heads[b.head] = &b;
        e->marked_op = e->op;
        e->op = Op::JitBlock;
        b.checked = run.checked;
        b.hilo_write_second = (run.insns[1].d.flags & kWritesHiLo) != 0;
        b.run = std::make_unique<const JitRun>(std::move(run));
        jit_all.push_back(std::move(block));
        ++jit_compiled;
    }

    // The first k instructions of b as a block of their own (not between a
    // branch and its slot: then one fewer); nullptr when that leaves none
    // or the arena is full.
    JitBlock* jit_prefix(JitBlock& b, uint32_t wanted) {
        const JitRun& whole = *b.run;
        uint32_t k = wanted;
        if (whole.ends_in_branch && k == b.len - 1) --k;
        if (k < 1 || k >= b.len) return nullptr;
        if (b.prefix.empty()) {
            b.prefix.resize(b.len);
            b.short_for_table = std::make_unique<JitBlock*[]>(b.len);  // all nullptr
            b.short_for = b.short_for_table.get();
        }
        if (!b.prefix[k]) {
            JitRun cut;
            cut.insns.assign(whole.insns.begin(), whole.insns.begin() + k);
            cut.checked = whole.checked;
            cut.cut_short = true;
            auto p = std::make_unique<JitBlock>();
            if (!jit_code.compile(cut, jit_ctx, *p)) return nullptr;
            p->head = b.head;
            p->len = k;
            p->checked = b.checked;
            p->hilo_write_second = b.hilo_write_second;
            b.prefix[k] = std::move(p);
            ++jit_compiled;
        }
        b.short_for[wanted] = b.prefix[k].get();
        return b.prefix[k].get();
    }

    static bool lands_late(const DecodedInsn& d) { return (d.op >= Op::Lb && d.op <= Op::Lwr) || d.op == Op::Mfc0; }

    template <typename F>
    static void for_each_page(const JitBlock& b, F f) {
        uint32_t first = b.first / Bus::kWordsPerPage, last = b.last / Bus::kWordsPerPage;
        for (uint32_t p = first; p <= last; ++p) f(p);
        for (unsigned k = 0; k < b.extras; ++k) {
            uint32_t p = b.extra[k] / Bus::kWordsPerPage;
            bool seen = p >= first && p <= last;
            for (unsigned j = 0; j < k; ++j) seen = seen || b.extra[j] / Bus::kWordsPerPage == p;
            if (!seen) f(p);
        }
    }

    // The block no longer runs: its head decodes afresh when next reached.
    void jit_kill(JitBlock& b) {
        if (!b.live) return;
        b.live = false;
        ++jit_kills;
        if (jit_heads[b.head] == &b) {
            jit_heads[b.head] = nullptr;
            if (code[b.head].op == Op::JitBlock) code[b.head].op = Op::Decode;
        }
        for_each_page(b, [&](uint32_t page) {
            auto& list = jit_page_blocks[page];
            auto it = std::find(list.begin(), list.end(), &b);
            if (it != list.end()) {
                *it = list.back();
                list.pop_back();
            }
        });
    }

    // RAM word `word` changed (or gained a breakpoint): drop the blocks
    // compiled from it.
    void jit_drop_word(uint32_t word) {
        auto& list = jit_page_blocks[word / Bus::kWordsPerPage];
        for (size_t k = 0; k < list.size();) {
            if (list[k]->covers(word))
                jit_kill(*list[k]);  // takes it out of the list
            else
                ++k;
        }
    }

    void jit_flush() {
        ++jit_flush_count;
        for (auto& b : jit_all) {
            jit_kill(*b);
            for (uint32_t w = b->first; w <= b->last; ++w) code[w].covered = 0;
            for (unsigned k = 0; k < b->extras; ++k) code[b->extra[k]].covered = 0;
        }
        jit_all.clear();
        jit_code.reset();
    }

    // Slow paths of compiled code. The access's cycle is the block's first
    // plus the instruction's index.
    static Cycle jit_cycle(const JitContext* c, uint32_t info) {
        return c->cycle0 + c->done + ((info >> 8) & 0x7FFFFFu);
    }

    // A device access may move the stop, ask for an interrupt check or a
    // stop, or write code: then the call ends after the instruction.
    struct DeviceWatch {
        explicit DeviceWatch(const Impl& i) : impl(i), stop_at(i.stop_at), kills(i.jit_kills) {}
        JitStatus status() const {
            bool same = impl.stop_at == stop_at && impl.jit_kills == kills && impl.exit == Exit::None &&
                        !impl.stop_requested;
            return same ? kJitGoOn : kJitLeave;
        }
        const Impl& impl;
        Cycle stop_at;
        uint64_t kills;
    };

    bool jit_store_word(uint32_t addr, unsigned size, uint32_t value, Cycle cycle, JitStatus& status) {
        if (Bus::is_ram(addr)) {
            bus.ram_page(addr);
            uint32_t off = addr - Bus::kRamBase;
            if (code_pages[off >> Bus::kPageBits] && code[off >> 2].covered) status = kJitLeave;
            return store_ram(addr, size, value);
        }
        DeviceWatch watch(*this);
        bool ok = write_slow(addr, size, value, cycle);
        if (watch.status() == kJitLeave) status = kJitLeave;
        return ok;
    }

    static uint64_t jit_load(JitContext* c, uint32_t addr, uint32_t info) {
        Impl& self = *static_cast<Impl*>(c->cpu);
        uint32_t value = 0;
        DeviceWatch watch(self);
        if (!self.read_slow(addr, info & 0xFFu, value, jit_cycle(c, info))) return uint64_t(kJitFault) << 32;
        return value | uint64_t(watch.status()) << 32;
    }

    static uint32_t jit_store(JitContext* c, uint32_t addr, uint32_t value, uint32_t info) {
        Impl& self = *static_cast<Impl*>(c->cpu);
        JitStatus status = kJitGoOn;
        if (!self.jit_store_word(addr, info & 0xFFu, value, jit_cycle(c, info), status)) return kJitFault;
        return status;
    }

    static uint64_t jit_load_partial(JitContext* c, uint32_t addr, uint32_t old, uint32_t info) {
        Impl& self = *static_cast<Impl*>(c->cpu);
        uint32_t m = 0;
        uint32_t aligned = addr & ~3u;
        DeviceWatch watch(self);
        if (!self.read_slow(aligned, 4, m, jit_cycle(c, info))) return uint64_t(kJitFault) << 32;
        uint32_t v = (info & 0x80000000u) ? lwr_merge(m, old, addr) : lwl_merge(m, old, addr);
        return v | uint64_t(watch.status()) << 32;
    }

    // As the interpreter's handlers do. After a write to Status or Cause, or
    // rfe, an interrupt that has become pending is taken before the next
    // instruction: the block ends and the loop takes it.
    static uint64_t jit_cop0(JitContext* c, uint32_t op, uint32_t arg, uint32_t rt) {
        Impl& self = *static_cast<Impl*>(c->cpu);
        switch (Op(op)) {
            case Op::Mtc0:
                self.cp0.write(arg, rt, false);
                if (!self.cp0_write_needs_recheck(arg)) return kJitGoOn;
                break;
            case Op::Rfe: break;  // done in place, and it left an interrupt pending
            default: ++self.cache_op_count[arg - 0x20]; return kJitGoOn;  // CacheOp
        }
        if (!self.cp0.interrupt_pending(self.irq.cause_bits())) return kJitGoOn;
        self.exit = Exit::Recheck;
        self.stop_at = 0;
        return uint64_t(kJitLeave) << 32;
    }

    // The stop inside a call of compiled code, met between blocks: see
    // JitContext::at_stop. What the loop does at its stop (check_exit), for
    // the case where nothing else needs a look: no load in flight, no
    // interrupt check asked for, no stop requested.
    static JitBlock* jit_at_stop(JitContext* c, uint32_t pc) {
        Impl& self = *static_cast<Impl*>(c->cpu);
        c->resume_pc = pc;
        const uint64_t done = c->done;
        const uint64_t left_in_call = c->limit - done;
        // After a shorter copy the block that follows may fit after all,
        // or there may be none.
        JitBlock* b = self.jit_heads[(pc - Bus::kRamBase) >> 2];
        if (left_in_call >= 1) {
            if (!b) return nullptr;
            if (b->len <= left_in_call) return b;
            return self.jit_prefix(*b, uint32_t(std::min<uint64_t>(left_in_call, b->len - 1)));
        }
        const Cycle cycle = c->cycle0 + done;
        if (!self.at_event_deadline(cycle) || !self.deliver_due_events(cycle)) return nullptr;
        self.stop_at = self.run_limit;
        if (cycle >= self.run_limit) return nullptr;
        if (self.cp0.interrupt_pending(self.irq.cause_bits())) {
            self.enter_exception(kExcInt, 0, pc, false);  // between blocks: never in a delay slot
            pc = c->resume_pc = kExceptionVector;
        }
        c->limit = std::min<uint64_t>(done + std::min<uint64_t>(self.run_limit - cycle, kJitMaxCall), kJitMaxCall);
        JitBlock* next = self.jit_heads[(pc - Bus::kRamBase) >> 2];
        if (!next || done + next->len > c->limit) return nullptr;
        return next;
    }

    static uint32_t jit_store_partial(JitContext* c, uint32_t addr, uint32_t value, uint32_t info) {
        Impl& self = *static_cast<Impl*>(c->cpu);
        uint32_t m = 0;
        uint32_t aligned = addr & ~3u;
        Cycle cycle = jit_cycle(c, info);
        DeviceWatch watch(self);
        if (!self.read_slow(aligned, 4, m, cycle)) return kJitFault;
        JitStatus status = watch.status();
        uint32_t merged = (info & 0x80000000u) ? swr_merge(m, value, addr) : swl_merge(m, value, addr);
        if (!self.jit_store_word(aligned, 4, merged, cycle, status)) return kJitFault;
        return status;
    }

    // Only the handler index is reset: an instruction being executed keeps
    // its fields while a device overwrites its words.
    void invalidate(uint32_t addr, uint32_t len) {
        uint32_t off = addr - Bus::kRamBase;
        if (len == 0 || off >= kRamSpan || !code_pages[off >> Bus::kPageBits]) return;
        uint32_t first = off >> 2;
        uint32_t last = (off + len - 1) >> 2;
        for (uint32_t i = first; i <= last && i < kRamWords; ++i) {
            code[i].op = Op::Decode;
            if (code[i].covered) jit_drop_word(i);
        }
    }
    // Adding or removing a breakpoint re-decodes its word, which sets or
    // drops the mark.
    void invalidate_word(uint32_t at) {
        if (!(at & 3)) invalidate(at, 4);
    }

    // A device may have scheduled an event, raised a line or asked to stop.
    // A line that makes an interrupt pending is taken before the next
    // instruction even if the scheduler's deadline did not move. The break
    // a line change requests is answered here, by that test, so only the
    // events bound the run: leaving the loop for it would deliver nothing.
    void after_device_access() {
        run_limit = std::min(run_limit, sched.next_event());
        if (stop_requested) run_limit = 0;
        stop_at = std::min(stop_at, run_limit);
        if (cp0.interrupt_pending(irq.cause_bits())) {
            exit = Exit::Recheck;
            stop_at = 0;
        }
    }

    // The stop at `cycle` is the scheduler's deadline, before the caller's
    // limit, with nothing else asking for a look: the events can be
    // delivered and the run go on.
    bool at_event_deadline(Cycle cycle) const {
        return deliver_events && exit == Exit::None && !stop_requested && cycle >= run_limit && cycle < caller_limit;
    }
    // Delivers the events due at `cycle` and moves the run's limit on to the
    // next; false when one of them asked to stop.
    bool deliver_due_events(Cycle cycle) {
        sched.set_now(cycle);
        sched.run_due();
        if (stop_requested) return false;
        run_limit = std::min(caller_limit, sched.deadline());
        return true;
    }

    bool read_slow(uint32_t addr, unsigned size, uint32_t& value, Cycle cycle) {
        if (Bus::is_ram(addr)) {
            uint32_t* page = bus.ram_page(addr);
            value = extract_lane(page[(addr & kPageOffsetMask) >> 2], addr, size);
            return true;
        }
        sched.set_now(cycle);
        bool ok = bus.read(addr, size, value);
        after_device_access();
        return ok;
    }

    bool write_slow(uint32_t addr, unsigned size, uint32_t value, Cycle cycle) {
        if (Bus::is_ram(addr)) {
            bus.ram_page(addr);
            return store_ram(addr, size, value);
        }
        sched.set_now(cycle);
        bool ok = bus.write(addr, size, value);
        after_device_access();
        return ok;
    }

    // The loop counts down `left` to -1, when the cycle reaches `stop`. A
    // stop further than 2^62 cycles away (never, in effect) is held there,
    // so that the count stays a signed number.
    static void set_stop(Cycle& stop, int64_t& left, Cycle cycle, Cycle to) {
        constexpr Cycle kFar = Cycle(1) << 62;
        stop = to - cycle > kFar && to > cycle ? cycle + kFar : to;
        left = int64_t(stop - cycle) - 1;
    }

    // The loop's accesses: RAM pages already touched inline, the rest out
    // of line, after which the loop's copy of stop_at is refreshed.
    template <unsigned Size>
    bool load(uint32_t addr, uint32_t& value, Cycle& stop, int64_t& left) {
        uint32_t off = addr - Bus::kRamBase;
        if (off < kRamSpan) {
            if (const uint32_t* page = pages[off >> Bus::kPageBits]) {
                value = extract_lane(page[(off & kPageOffsetMask) >> 2], addr, Size);
                return true;
            }
        }
        Cycle cycle = stop - 1 - Cycle(left);
        bool ok = read_slow(addr, Size, value, cycle);
        set_stop(stop, left, cycle, stop_at);
        return ok;
    }

    // A store into an allocated RAM page; drops the decoded copy of the word.
    bool store_ram(uint32_t addr, unsigned size, uint32_t value) {
        uint32_t off = addr - Bus::kRamBase;
        uint32_t page = off >> Bus::kPageBits;
        uint32_t index = (off & kPageOffsetMask) >> 2;
        uint32_t* words = pages[page];
        words[index] = size == 4 ? value : insert_lane(words[index], addr, size, value);
        if (code_pages[page]) {
            DecodedInsn& e = code[off >> 2];
            e.op = Op::Decode;
            if (e.covered) jit_drop_word(off >> 2);
        }
        return true;
    }

    template <unsigned Size>
    bool store(uint32_t addr, uint32_t value, Cycle& stop, int64_t& left) {
        uint32_t off = addr - Bus::kRamBase;
        if (off < kRamSpan && pages[off >> Bus::kPageBits]) return store_ram(addr, Size, value);
        Cycle cycle = stop - 1 - Cycle(left);
        bool ok = write_slow(addr, Size, value, cycle);
        set_stop(stop, left, cycle, stop_at);
        return ok;
    }

    void enter_exception(uint32_t code, uint32_t cop, uint32_t at, bool slot) {
        cp0.enter(code, cop, slot ? at - 4 : at, slot);
        ++exception_count[code & 31];
        last_exception = ExceptionRecord{code & 31, cp0.epc, cp0.badvaddr, slot};
    }

    void take_interrupt() {
        commit_load();
        enter_exception(kExcInt, 0, pc, in_slot);
        pc = kExceptionVector;
        npc = pc + 4;
        in_slot = false;
    }

    // Could an interrupt still be taken while the CPU spins in place? Only
    // the software bits already set, a line already high, or a line that a
    // pending event may raise.
    bool interrupt_possible() const {
        if (!(cp0.status & Cop0::kStatusIEc)) return false;
        uint32_t could = (cp0.cause & Cop0::kCauseSoftware) | irq.cause_bits() |
                         (sched.has_events() ? Cop0::kCauseHardware : 0u);
        return (could & cp0.status & Cop0::kStatusIM) != 0;
    }

    // True when the instruction must not run (Error mode).
    bool report_hazard(uint32_t at, std::string message) {
        last_hazard = Hazard{at, std::move(message)};
        if (hazard_handler) hazard_handler(last_hazard);
        if (stop_requested) run_limit = stop_at = 0;
        return hazard_mode == HazardMode::Error;
    }

    // The cheap test in front of check_hazard: most instructions read no
    // register in flight and touch no HI/LO.
    static bool may_be_hazard(const DecodedInsn& d, uint32_t pending, const HazardState& hz) {
        return ((d.reads >> (pending & 31)) & 1u) || ((d.flags & kWritesHiLo) && hz.since_hilo_read < 2);
    }

    bool check_hazard(const DecodedInsn& d, uint32_t at, uint32_t pending, const HazardState& hz) {
        if (pending != kSinkReg && ((d.reads >> pending) & 1u)) {
            // lwl/lwr of the same register merge into the load in flight.
            bool merge = hz.load_partial && (d.flags & kPartialLoad) && d.rt == pending && d.rs != pending;
            if (!merge && report_hazard(at, std::string("reads $") + gpr_name(pending) +
                                                " in the load delay slot of " + hex32(hz.load_pc)))
                return true;
        }
        if ((d.flags & kWritesHiLo) && hz.since_hilo_read < 2)
            return report_hazard(at, "writes HI/LO within two instructions of the mfhi/mflo at " +
                                         hex32(hz.hilo_read_pc));
        return false;
    }

    void divide(uint32_t a, uint32_t b, bool is_signed) {
        // The R3000 divider does not trap. A zero divisor leaves the
        // dividend in HI and all ones in LO (+1 for a negative signed
        // dividend); 0x80000000 / -1 gives 0x80000000 remainder 0. (qemu-mips
        // answers a zero divisor differently: LO = dividend, HI = 0.)
        if (b == 0) {
            hi = a;
            lo = (is_signed && int32_t(a) < 0) ? 1u : 0xFFFFFFFFu;
        } else if (is_signed) {
            if (a == 0x80000000u && b == 0xFFFFFFFFu) {
                lo = 0x80000000u;
                hi = 0;
            } else {
                lo = uint32_t(int32_t(a) / int32_t(b));
                hi = uint32_t(int32_t(a) % int32_t(b));
            }
        } else {
            lo = a / b;
            hi = a % b;
        }
    }

    bool cp0_write_needs_recheck(unsigned reg) const {
        return reg == Cop0::kStatus || reg == Cop0::kCause;
    }

    // The instruction after d in memory, which runs next, does not read d's
    // destination, so the load may land at once. $zero's sink maps to bit
    // 0, which no instruction's read set holds. The entry past the end of
    // RAM is never decoded.
    static bool next_ignores(const DecodedInsn* d) {
        const DecodedInsn& next = d[1];
        return next.op != Op::Decode && !((next.reads >> (d->dst & 31)) & 1u);
    }

    template <bool kHazards>
    void execute(uint32_t skip_breakpoint_pc);

    StopReason run(Cycle limit, bool single, bool events);
};

// The interpreter loop. Every handler ends by stepping to the next entry and
// jumping to its handler (one indirect jump per handler, which branch
// predictors follow well). `d` is the entry running, `next` the one after
// it: d + 1, or a branch's target once its delay slot runs. The pc is never
// kept: it is the address of d. An instruction is in a delay slot when it
// runs at slot_cycle, the cycle after a branch.
//
// Load delay: a load whose next instruction does not read the loaded
// register writes it at once; nothing can tell the difference. Otherwise
// (and always in hazard mode) the value waits in load_value while the
// instruction in the delay slot runs with the old one, and lands after it,
// unless that instruction wrote the same register: the later write wins, as
// in the R3000 pipeline, where the slot instruction writes back after the
// load.
template <bool kHazards>
void Cpu::Impl::execute(uint32_t skip_breakpoint_pc) {
    static void* const kHandlers[] = {
#define BOARDSIM_OP_LABEL(name) &&op_##name,
        BOARDSIM_CPU_OPS(BOARDSIM_OP_LABEL)
#undef BOARDSIM_OP_LABEL
    };
    static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == size_t(Op::Count));
    static_assert(Op::Decode == Op{}, "a zeroed entry is undecoded");

    uint32_t* const r = regs;
    const Cycle start = sched.now();
    uint64_t faults = 0;
    DecodedInsn* next = entry_for(npc);
    DecodedInsn* d = entry_for(pc);
    if (d == bad_fetch && next == bad_fetch) next = bad_fetch + 1;  // d faults first
    Cycle slot_cycle = in_slot ? start : ~Cycle(0);
    DecodedInsn* slot_entry = d;  // the load delay slot's entry, while load_stage is 2
    uint32_t exc_code = 0, exc_cop = 0, exc_pc = 0;
    bool exc_in_slot = false;
    uint32_t skip_bp = skip_breakpoint_pc == pc ? skip_breakpoint_pc : kNoPc;
    HazardState hz = hazard_state;
    // 1: the load's delay slot is next; 2: it is running.
    unsigned load_stage = load_reg != kSinkReg ? 1 : 0;
    stop_at = load_stage ? 0 : run_limit;
    // The cycle count is kept as what is left to `stop`, so that one
    // decrement steps it and tests for the stop.
    Cycle stop = 0;
    int64_t left = 0;
    set_stop(stop, left, start, stop_at);

#define CUR_PC() (Bus::kRamBase + uint32_t(d - code) * 4u)
#define CYCLE() (stop - 1 - Cycle(left))
#define DISPATCH_CURRENT()                                    \
    do {                                                      \
        if constexpr (kHazards) goto checks;                  \
        goto* kHandlers[unsigned(d->op)];                     \
    } while (0)
// Retire d; `after` (evaluated first) is what runs after the next entry.
#define ADVANCE(after)                                        \
    do {                                                      \
        DecodedInsn* after_ = (after);                        \
        d = next;                                             \
        next = after_;                                        \
        if (--left < 0) goto check_exit;                        \
        DISPATCH_CURRENT();                                   \
    } while (0)
#define RETIRE()                                              \
    do {                                                      \
        d = next;                                             \
        next = d + 1;                                         \
        if (--left < 0) goto check_exit;                      \
        DISPATCH_CURRENT();                                   \
    } while (0)
// The return address of a link: the word after the delay slot.
#define LINK() (address_of(next) + 4u)
#define SET_DST(value) (r[d->dst] = (value))
// The load in flight (if any) lands now: this load's own value comes a
// cycle later. Then this one's value lands at once or after the next
// instruction.
#define FINISH_LOAD(value_expr)                                                       \
    do {                                                                              \
        uint32_t loaded_ = (value_expr);                                              \
        if (load_stage) {                                                             \
            r[load_reg] = load_value;                                                 \
            load_reg = kSinkReg;                                                      \
            load_stage = 0;                                                           \
            SET_STOP(stop_at = exit == Exit::None ? run_limit : 0);                      \
        }                                                                             \
        if (!kHazards && next == d + 1 && next_ignores(d)) {                          \
            r[d->dst] = loaded_;                                                      \
        } else {                                                                      \
            load_reg = d->dst;                                                        \
            load_value = loaded_;                                                     \
            load_stage = 1;                                                           \
            SET_STOP(stop_at = 0);                                                       \
            if constexpr (kHazards) {                                                 \
                hz.load_partial = (d->flags & kPartialLoad);                          \
                hz.load_pc = CUR_PC();                                                \
            }                                                                         \
        }                                                                             \
        RETIRE();                                                                     \
    } while (0)
// Memory accesses: the slow paths may lower stop_at (a device event, a stop).
#define LOAD(size, addr, value) (load<size>((addr), (value), stop, left))
#define STORE(size, addr, value) (store<size>((addr), (value), stop, left))
#define SET_STOP(value) set_stop(stop, left, CYCLE(), (value))
#define RAISE(code)        \
    do {                   \
        exc_code = (code); \
        goto raise;        \
    } while (0)
#define ADDRESS_ERROR(code, addr) \
    do {                          \
        cp0.badvaddr = (addr);    \
        RAISE(code);              \
    } while (0)
#define RECHECK()                \
    do {                         \
        exit = Exit::Recheck;    \
        SET_STOP(stop_at = 0);      \
    } while (0)
#define RS r[d->rs]
#define RT r[d->rt]
#define EA (r[d->rs] + d->imm)

    if (left < 0) goto check_exit;
    DISPATCH_CURRENT();

// Reached when cycle >= stop, after an instruction ran (or on entry); d is
// the entry to run now.
check_exit:
    if (load_stage == 2) {  // the delay slot instruction has run
        if (slot_entry->dst != load_reg) r[load_reg] = load_value;
        load_reg = kSinkReg;
        load_stage = 0;
    } else if (load_stage == 1) {
        load_stage = 2;
        slot_entry = d;  // decoded in place if it is not yet
    }
    // A write to Status or Cause, or a device line, may have made an
    // interrupt pending: take it here rather than leave the loop for it.
    // At the scheduler's deadline, before the caller's limit, deliver the
    // events here and go on, taking an interrupt they raise.
    {
        bool take = false;
        if (exit == Exit::Recheck && CYCLE() < run_limit) {
            exit = Exit::None;
            take = cp0.interrupt_pending(irq.cause_bits());
        } else if (at_event_deadline(CYCLE())) {
            if (!deliver_due_events(CYCLE())) goto out;
            take = CYCLE() < run_limit && cp0.interrupt_pending(irq.cause_bits());
        }
        if (take) {
            if (load_stage) {  // the load in flight lands first, as on any exception
                r[load_reg] = load_value;
                load_reg = kSinkReg;
                load_stage = 0;
            }
            enter_exception(kExcInt, 0, address_of(d), CYCLE() == slot_cycle);
            d = code + ((kExceptionVector - Bus::kRamBase) >> 2);
            next = d + 1;
        }
    }
    if (exit != Exit::None || CYCLE() >= run_limit) goto out;
    SET_STOP(stop_at = load_stage ? 0 : run_limit);
    DISPATCH_CURRENT();

checks: __attribute__((unused));  // only the checking instantiation jumps here
    if constexpr (kHazards) {
        // Decode here, not in op_Decode: the checker needs the real fields.
        if (d->op == Op::Decode && !decode_entry(d)) goto fetch_past_ram;
        if (d->op == Op::BadFetch) goto op_BadFetch;
        if (d->op == Op::Breakpoint && CUR_PC() != skip_bp) goto op_Breakpoint;
        if (may_be_hazard(*d, load_reg, hz)) {
            bool stop_here = check_hazard(*d, CUR_PC(), load_reg, hz);
            if (stop_at < stop) SET_STOP(stop_at);  // the handler may have asked to stop
            if (stop_here) {
                exit = Exit::Hazard;
                goto out;
            }
        }
        if (hz.since_hilo_read < 2) ++hz.since_hilo_read;
    }
    goto* kHandlers[unsigned(d->op)];

op_BadFetch:
    exc_pc = address_of(d);
    exc_in_slot = CYCLE() == slot_cycle;
    if (exc_pc & 3) {
        cp0.badvaddr = exc_pc;
        exc_code = kExcAdEL;
    } else {
        exc_code = kExcIBE;
    }
    goto raise_at;
fetch_past_ram:
    exc_pc = Bus::kRamEnd;
    exc_in_slot = CYCLE() == slot_cycle;
    exc_code = kExcIBE;
    goto raise_at;

raise:
    exc_pc = CUR_PC();
    exc_in_slot = CYCLE() == slot_cycle;
raise_at:
    if (load_stage) {  // a load in flight completes before the exception
        r[load_reg] = load_value;
        load_reg = kSinkReg;
        load_stage = 0;
        SET_STOP(stop_at = exit == Exit::None ? run_limit : 0);
    }
    --left;
    ++faults;
    enter_exception(exc_code, exc_cop, exc_pc, exc_in_slot);
    exc_cop = 0;  // Cause.CE names a coprocessor for CpU only
    d = code + ((kExceptionVector - Bus::kRamBase) >> 2);
    next = d + 1;
    if (left < 0) goto check_exit;
    DISPATCH_CURRENT();

// A taken branch out of RAM, or to itself.
rare_branch:
    if (!(d->flags & kSelfBranch)) {
        slot_cycle = CYCLE() + 1;
        ADVANCE(entry_for(d->imm));
    }
    {
    // A branch to itself with a nop in its slot spins until an interrupt.
    // If none can come, the board is halted; otherwise skip whole
    // iterations up to the end of the run, which ends in the same state as
    // running them.
    uint32_t at = CUR_PC();
    bool branch_in_slot = CYCLE() == slot_cycle;
    slot_cycle = CYCLE() + 1;
    if (branch_in_slot || bus.peek_word(at + 4) != 0) ADVANCE(d);
    if (!interrupt_possible()) {
        next = d + 1;
        slot_cycle = ~Cycle(0);
        exit = Exit::Halted;
        goto out;
    }
    --left;
    if (run_limit != kNever && run_limit > CYCLE()) left -= int64_t((run_limit - CYCLE()) & ~Cycle(1));
    slot_cycle = CYCLE();
    next = d;
    d = d + 1;
    if (left < 0) goto check_exit;
    DISPATCH_CURRENT();
}

op_Decode:
    if (!decode_entry(d)) goto fetch_past_ram;
    goto* kHandlers[unsigned(d->op)];
op_Breakpoint:
    if (CUR_PC() == skip_bp) {
        skip_bp = kNoPc;
        goto* kHandlers[unsigned(d->marked_op)];
    }
    exit = Exit::Breakpoint;
    goto out;
// A compiled block starts here. It runs when it fits before the stop and
// the word is not a delay slot; otherwise the word runs as it is.
op_JitBlock:
    // With the checker on, the head has been checked; a block compiled for
    // the checker holds nothing more to check, unless its second
    // instruction writes HI/LO within two of an mfhi/mflo.
    if (JitBlock* b = jit_heads[d - code];
        !kHazards || (b->checked && (hz.since_hilo_read >= 2 || !b->hilo_write_second))) {
        // Where the block does not fit before the stop, as much of it as does.
        if (next == d + 1 && left < int64_t(b->len) - 1 && left >= 0) b = jit_prefix(*b, uint32_t(left + 1));
        if (b && next == d + 1 && left >= int64_t(b->len) - 1) {
            jit_ctx.cycle0 = CYCLE();
            jit_ctx.limit = std::min<uint64_t>(uint64_t(left) + 1, kJitMaxCall);
            const Cycle stop_before = stop_at;
            const uint64_t result = b->fn(&jit_ctx);
            const uint32_t retired_here = uint32_t(result) & ~(kJitFaulted | kJitInSlot);
            left -= retired_here;
            jit_retired += retired_here;
            d = entry_for(uint32_t(result >> 32));
            next = d + 1;
            // A device moved the stop, or the call went on past it.
            if (stop_at != stop_before || left < -1) SET_STOP(stop_at);
            if constexpr (kHazards) hz.since_hilo_read = 2;  // a checked block reads no HI/LO
            if (uint32_t(result) & kJitFaulted) {
                exc_code = jit_ctx.fault_code;
                if (exc_code == kExcAdEL || exc_code == kExcAdES) cp0.badvaddr = jit_ctx.fault_address;
                exc_pc = CUR_PC();
                // In a slot of the block's own branch, or the block began
                // in the slot of a branch the interpreter ran (not taken).
                exc_in_slot = (uint32_t(result) & kJitInSlot) != 0 || CYCLE() == slot_cycle;
                goto raise_at;
            }
            if (left < 0) goto check_exit;
            DISPATCH_CURRENT();
        }
    }
    goto* kHandlers[unsigned(d->marked_op)];
op_Nop: RETIRE();
op_Reserved: RAISE(kExcRI);
op_CopUnusable:
    exc_cop = d->imm;
    RAISE(kExcCpU);

op_Sll: SET_DST(RT << d->sa); RETIRE();
op_Srl: SET_DST(RT >> d->sa); RETIRE();
op_Sra: SET_DST(uint32_t(int32_t(RT) >> d->sa)); RETIRE();
op_Sllv: SET_DST(RT << (RS & 31)); RETIRE();
op_Srlv: SET_DST(RT >> (RS & 31)); RETIRE();
op_Srav: SET_DST(uint32_t(int32_t(RT) >> (RS & 31))); RETIRE();
op_Jr:
    slot_cycle = CYCLE() + 1;
    ADVANCE(entry_for(RS));
op_Jalr: {
    DecodedInsn* target = entry_for(RS);
    SET_DST(LINK());
    slot_cycle = CYCLE() + 1;
    ADVANCE(target);
}
op_Syscall: RAISE(kExcSys);
op_Break: RAISE(kExcBp);
op_Mfhi:
    SET_DST(hi);
    if constexpr (kHazards) { hz.since_hilo_read = 0; hz.hilo_read_pc = CUR_PC(); }
    RETIRE();
op_Mflo:
    SET_DST(lo);
    if constexpr (kHazards) { hz.since_hilo_read = 0; hz.hilo_read_pc = CUR_PC(); }
    RETIRE();
op_Mthi: hi = RS; RETIRE();
op_Mtlo: lo = RS; RETIRE();
op_Mult: {
    int64_t p = int64_t(int32_t(RS)) * int64_t(int32_t(RT));
    lo = uint32_t(p);
    hi = uint32_t(uint64_t(p) >> 32);
    RETIRE();
}
op_Multu: {
    uint64_t p = uint64_t(RS) * uint64_t(RT);
    lo = uint32_t(p);
    hi = uint32_t(p >> 32);
    RETIRE();
}
op_Div: divide(RS, RT, true); RETIRE();
op_Divu: divide(RS, RT, false); RETIRE();
op_Add: {
    uint32_t a = RS, b = RT, s = a + b;
    if (((a ^ s) & (b ^ s)) >> 31) RAISE(kExcOv);
    SET_DST(s);
    RETIRE();
}
op_Addu: SET_DST(RS + RT); RETIRE();
op_Sub: {
    uint32_t a = RS, b = RT, s = a - b;
    if (((a ^ b) & (a ^ s)) >> 31) RAISE(kExcOv);
    SET_DST(s);
    RETIRE();
}
op_Subu: SET_DST(RS - RT); RETIRE();
op_And: SET_DST(RS & RT); RETIRE();
op_Or: SET_DST(RS | RT); RETIRE();
op_Xor: SET_DST(RS ^ RT); RETIRE();
op_Nor: SET_DST(~(RS | RT)); RETIRE();
op_Slt: SET_DST(int32_t(RS) < int32_t(RT)); RETIRE();
op_Sltu: SET_DST(RS < RT); RETIRE();

// Taken or not, the next instruction sits in the delay slot.
#define BRANCH_IF(cond)                                                  \
    do {                                                                 \
        if (cond) {                                                      \
            if (d->flags & (kSelfBranch | kFarTarget)) goto rare_branch; \
            slot_cycle = CYCLE() + 1;                                    \
            ADVANCE(d + int32_t(d->imm));                                \
        }                                                                \
        slot_cycle = CYCLE() + 1;                           \
        ADVANCE(next + 1);                                \
    } while (0)
op_Bltz: BRANCH_IF(int32_t(RS) < 0);
op_Bgez: BRANCH_IF(int32_t(RS) >= 0);
op_Bltzal: {
    bool taken = int32_t(RS) < 0;
    SET_DST(LINK());
    BRANCH_IF(taken);
}
op_Bgezal: {
    bool taken = int32_t(RS) >= 0;
    SET_DST(LINK());
    BRANCH_IF(taken);
}
op_J: BRANCH_IF(true);
op_Jal:
    SET_DST(LINK());
    BRANCH_IF(true);
op_Beq: BRANCH_IF(RS == RT);
op_Bne: BRANCH_IF(RS != RT);
op_Blez: BRANCH_IF(int32_t(RS) <= 0);
op_Bgtz: BRANCH_IF(int32_t(RS) > 0);
#undef BRANCH_IF

op_Addi: {
    uint32_t a = RS, b = d->imm, s = a + b;
    if (((a ^ s) & (b ^ s)) >> 31) RAISE(kExcOv);
    SET_DST(s);
    RETIRE();
}
op_Addiu: SET_DST(RS + d->imm); RETIRE();
op_Slti: SET_DST(int32_t(RS) < int32_t(d->imm)); RETIRE();
op_Sltiu: SET_DST(RS < d->imm); RETIRE();
op_Andi: SET_DST(RS & d->imm); RETIRE();
op_Ori: SET_DST(RS | d->imm); RETIRE();
op_Xori: SET_DST(RS ^ d->imm); RETIRE();
op_Lui: SET_DST(d->imm); RETIRE();

op_Mfc0: FINISH_LOAD(cp0.read(d->imm, irq.cause_bits(), kPrid));
op_Mtc0:
    cp0.write(d->imm, RT, false);
    if (cp0_write_needs_recheck(d->imm)) RECHECK();
    RETIRE();
op_Rfe:
    cp0.return_from_exception();
    RECHECK();
    RETIRE();
op_CacheOp:
    ++cache_op_count[d->imm - 0x20];
    RETIRE();

op_Lb: {
    uint32_t a = EA, v;
    if (!LOAD(1, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(uint32_t(int32_t(int8_t(v))));
}
op_Lbu: {
    uint32_t a = EA, v;
    if (!LOAD(1, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(v);
}
op_Lh: {
    uint32_t a = EA, v;
    if (a & 1) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(2, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(uint32_t(int32_t(int16_t(v))));
}
op_Lhu: {
    uint32_t a = EA, v;
    if (a & 1) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(2, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(v);
}
op_Lw: {
    uint32_t a = EA, v;
    if (a & 3) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(4, a, v)) RAISE(kExcDBE);
    FINISH_LOAD(v);
}
// lwl/lwr merge into the register as the pipeline forwards it: the value of
// a load still in flight to the same register, else the register.
op_Lwl: {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    uint32_t old = load_reg == d->rt ? load_value : RT;
    FINISH_LOAD(lwl_merge(m, old, a));
}
op_Lwr: {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    uint32_t old = load_reg == d->rt ? load_value : RT;
    FINISH_LOAD(lwr_merge(m, old, a));
}
op_Sb: {
    if (!STORE(1, EA, RT & 0xFFu)) RAISE(kExcDBE);
    RETIRE();
}
op_Sh: {
    uint32_t a = EA;
    if (a & 1) ADDRESS_ERROR(kExcAdES, a);
    if (!STORE(2, a, RT & 0xFFFFu)) RAISE(kExcDBE);
    RETIRE();
}
op_Sw: {
    uint32_t a = EA;
    if (a & 3) ADDRESS_ERROR(kExcAdES, a);
    if (!STORE(4, a, RT)) RAISE(kExcDBE);
    RETIRE();
}
// swl/swr read, merge and write the whole word. Outside RAM the device sees
// that read and that write: the board's devices decode whole words only.
op_Swl: {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    if (!STORE(4, a & ~3u, swl_merge(m, RT, a))) RAISE(kExcDBE);
    RETIRE();
}
op_Swr: {
    uint32_t a = EA, m;
    if (!LOAD(4, a & ~3u, m)) RAISE(kExcDBE);
    if (!STORE(4, a & ~3u, swr_merge(m, RT, a))) RAISE(kExcDBE);
    RETIRE();
}
op_Lwc0: {
    uint32_t a = EA, v;
    if (a & 3) ADDRESS_ERROR(kExcAdEL, a);
    if (!LOAD(4, a, v)) RAISE(kExcDBE);
    cp0.write(d->rt, v, false);
    if (cp0_write_needs_recheck(d->rt)) RECHECK();
    RETIRE();
}
op_Swc0: {
    uint32_t a = EA;
    if (a & 3) ADDRESS_ERROR(kExcAdES, a);
    if (!STORE(4, a, cp0.read(d->rt, irq.cause_bits(), kPrid))) RAISE(kExcDBE);
    RETIRE();
}

out:
    // A load still in flight whose register the next instruction does not
    // read lands now: nothing could tell, and between runs the register
    // then shows the value it has for every later instruction.
    if (load_stage && (d->op != Op::Decode || decode_entry(d)) && !((d->reads >> load_reg) & 1u)) {
        r[load_reg] = load_value;
        load_reg = kSinkReg;
    }
    pc = address_of(d);
    npc = address_of(next);
    const Cycle cycle = CYCLE();
    in_slot = cycle == slot_cycle;
    // A value still in load_value lands after the next instruction.
    hazard_state = hz;
    retired += (cycle - start) - faults;
    sched.set_now(cycle);
    regs[0] = 0;

#undef CUR_PC
#undef DISPATCH_CURRENT
#undef ADVANCE
#undef RETIRE
#undef LINK
#undef SET_DST
#undef FINISH_LOAD
#undef LOAD
#undef SET_STOP
#undef CYCLE
#undef STORE
#undef RAISE
#undef ADDRESS_ERROR
#undef RECHECK
#undef RS
#undef RT
#undef EA
}

StopReason Cpu::Impl::run(Cycle limit, bool single, bool events) {
    if (stop_requested) {
        stop_requested = false;
        return StopReason::Stopped;
    }
    deliver_events = events;
    caller_limit = limit;
    for (;;) {
        if (events && sched.now() >= sched.deadline() && sched.now() < limit) sched.run_due();
        if (cp0.interrupt_pending(irq.cause_bits())) {
            take_interrupt();
            if (single) return StopReason::Deadline;
        }
        Cycle now = sched.now();
        run_limit = single ? now + 1 : std::min(limit, sched.deadline());
        if (now >= run_limit) return StopReason::Deadline;
        exit = Exit::None;
        // Resuming from a breakpoint, or stepping, runs the instruction at pc.
        uint32_t skip = single ? pc : breakpoint_resume_pc;
        breakpoint_resume_pc = kNoPc;
        if (hazard_mode == HazardMode::Off)
            execute<false>(skip);
        else
            execute<true>(skip);
        if (stop_requested) {
            stop_requested = false;
            return StopReason::Stopped;
        }
        switch (exit) {
            case Exit::None: return StopReason::Deadline;
            case Exit::Recheck:
                if (single) return StopReason::Deadline;
                continue;
            case Exit::Breakpoint: breakpoint_resume_pc = pc; return StopReason::Breakpoint;
            case Exit::Halted: return StopReason::Halted;
            case Exit::Hazard: return StopReason::Hazard;
        }
    }
}

Cpu::Cpu(Bus& bus, Scheduler& sched, IrqLines& irq) : impl_(std::make_unique<Impl>(bus, sched, irq)) {}
Cpu::~Cpu() = default;

void Cpu::reset(uint32_t entry) { impl_->reset(entry); }
StopReason Cpu::run(Cycle limit) { return impl_->run(limit, false, false); }
StopReason Cpu::run_with_events(Cycle limit) { return impl_->run(limit, false, true); }
StopReason Cpu::step() { return impl_->run(kNever, true, false); }
void Cpu::stop() { impl_->stop_requested = true; }

uint32_t Cpu::pc() const { return impl_->pc; }
void Cpu::set_pc(uint32_t pc) {
    impl_->commit_load();
    impl_->pc = pc;
    impl_->npc = pc + 4;
    impl_->in_slot = false;
}
uint32_t Cpu::gpr(unsigned n) const { return n < 32 ? impl_->regs[n] : 0; }
void Cpu::set_gpr(unsigned n, uint32_t v) {
    if (n == 0 || n >= 32) return;
    if (impl_->load_reg == n) impl_->load_reg = kSinkReg;  // the host's value wins
    impl_->regs[n] = v;
}
uint32_t Cpu::hi() const { return impl_->hi; }
uint32_t Cpu::lo() const { return impl_->lo; }
void Cpu::set_hi(uint32_t v) { impl_->hi = v; }
void Cpu::set_lo(uint32_t v) { impl_->lo = v; }
uint32_t Cpu::cp0(unsigned reg) const { return impl_->cp0.read(reg, impl_->irq.cause_bits(), kPrid); }
void Cpu::set_cp0(unsigned reg, uint32_t v) { impl_->cp0.write(reg, v, true); }

uint64_t Cpu::instructions() const { return impl_->retired; }
uint64_t Cpu::cache_ops(unsigned function) const {
    return function >= 0x20 && function <= 0x23 ? impl_->cache_op_count[function - 0x20] : 0;
}
uint64_t Cpu::exceptions(unsigned code) const { return code < 32 ? impl_->exception_count[code] : 0; }
const ExceptionRecord& Cpu::last_exception() const { return impl_->last_exception; }

void Cpu::set_hazard_mode(HazardMode m) {
    // Blocks compiled without the checker may hold what it must see.
    if (impl_->hazard_mode == HazardMode::Off && m != HazardMode::Off) impl_->jit_flush();
    impl_->hazard_mode = m;
}
HazardMode Cpu::hazard_mode() const { return impl_->hazard_mode; }
void Cpu::set_hazard_handler(std::function<void(const Hazard&)> h) { impl_->hazard_handler = std::move(h); }
const Hazard& Cpu::last_hazard() const { return impl_->last_hazard; }

void Cpu::set_jit(bool on) {
    on = on && impl_->jit_code.usable();
    if (!on) impl_->jit_flush();
    impl_->jit_on = on;
}
bool Cpu::jit() const { return impl_->jit_on; }
bool Cpu::jit_supported() { return JitCodeCache::host_supported(); }
uint64_t Cpu::jit_blocks() const { return impl_->jit_compiled; }
uint64_t Cpu::jit_instructions() const { return impl_->jit_retired; }
void Cpu::set_jit_code_bytes(size_t bytes) {
    impl_->jit_flush();
    impl_->jit_code.set_capacity(bytes);
}
size_t Cpu::jit_code_bytes() const { return impl_->jit_code.capacity(); }
uint64_t Cpu::jit_flushes() const { return impl_->jit_flush_count; }

void Cpu::add_breakpoint(uint32_t pc) {
    impl_->breakpoints.insert(pc);
    impl_->invalidate_word(pc);
}
void Cpu::remove_breakpoint(uint32_t pc) {
    impl_->breakpoints.erase(pc);
    impl_->invalidate_word(pc);
}
void Cpu::clear_breakpoints() {
    for (uint32_t pc : impl_->breakpoints) impl_->invalidate_word(pc);
    impl_->breakpoints.clear();
}

}  // namespace boardsim
