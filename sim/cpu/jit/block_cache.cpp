#include "cpu/jit/block_cache.h"

#include <algorithm>

namespace boardsim {

namespace {

// A load (or mfc0) whose value lands after the next instruction.
bool lands_late(const DecodedInsn& d) { return (d.op >= Op::Lb && d.op <= Op::Lwr) || d.op == Op::Mfc0; }

}  // namespace

JitBlockCache::JitBlockCache(Owner& owner, const JitContext& ctx)
    : owner_(owner), ctx_(ctx), heads_(head_table_.entries()),
      marks_(reinterpret_cast<uint8_t*>(mark_table_.entries())), page_blocks_(Bus::kPageCount) {}

void JitBlockCache::mark_present(uint32_t page, bool decoded) {
    auto* m = reinterpret_cast<uint64_t*>(marks_ + size_t(page) * Bus::kPageSize);
    const uint64_t bits = decoded ? 0x0606060606060606ull : 0x0404040404040404ull;
    if (decoded) page_marked_[page] = 1;
    for (size_t i = 0; i < Bus::kPageSize / sizeof(uint64_t); ++i) m[i] |= bits;
}

JitBlock* JitBlockCache::add(uint32_t head, JitRun run) {
    auto block = std::make_unique<JitBlock>();
    JitBlock& b = *block;
    run.group_loads = no_groups_.count(head) == 0;
    JitCodeCache::Result r = code_.compile(run, ctx_, b);
    if (r == JitCodeCache::Result::Full) {  // start the arena afresh
        flush();
        r = code_.compile(run, ctx_, b);
    }
    if (r != JitCodeCache::Result::Compiled) return nullptr;
    b.head = head;
    b.len = uint32_t(run.insns.size());
    b.first = b.head;
    b.last = b.head + b.len - 1;
    // A load at the end was compiled knowing the word after it.
    if (!run.ends_in_branch && lands_late(run.insns.back().d)) ++b.last;
    b.extras = run.extras;
    for (unsigned k = 0; k < run.extras; ++k) b.extra[k] = run.extra[k];
    for_each_page(b, [&](uint32_t page) {
        owner_.watch_page(page);
        page_blocks_[page].push_back(&b);
    });
    for (uint32_t w = b.first; w <= b.last; ++w) cover(w, true);
    for (unsigned k = 0; k < b.extras; ++k) cover(b.extra[k], true);
    heads_[b.head] = &b;
    // Its jumps to blocks there already go straight to them, and the jumps
    // that waited for a block at its head go straight to it.
    for (JitChainSite& site : b.sites) {
        JitBlock* to = heads_[site.target];
        if (to) {
            JitCodeCache::link(site, *to);
            to->incoming.push_back(&site);
        } else {
            waiting_[site.target].push_back(&site);
        }
    }
    if (auto it = waiting_.find(b.head); it != waiting_.end()) {
        for (JitChainSite* site : it->second) {
            JitCodeCache::link(*site, b);
            b.incoming.push_back(site);
        }
        waiting_.erase(it);
    }
    b.checked = run.checked;
    b.hilo_write_second = (run.insns[1].d.flags & kWritesHiLo) != 0;
    b.run = std::make_unique<const JitRun>(std::move(run));
    all_.push_back(std::move(block));
    ++compiled_;
    return &b;
}

JitBlock* JitBlockCache::prefix(JitBlock& b, uint32_t wanted) {
    const JitRun& whole = *b.run;
    const uint32_t k = wanted;
    if (k >= b.len || !jit_cuts_at(whole, k)) return nullptr;
    if (b.prefix.empty()) {
        b.prefix.resize(b.len);
        b.short_for_table = std::make_unique<const void*[]>(b.len);  // all nullptr
        b.short_for = b.short_for_table.get();
    }
    if (!b.prefix[k]) {
        auto p = std::make_unique<JitBlock>();
        if (const JitBlock* steps = jit_steps_at(whole, k) ? stepping_copy(b) : nullptr) {
            p->fn = steps->fn;  // only names the stepping copy's code
            p->chained = steps->chained;
        } else {
            JitRun cut;
            cut.insns.assign(whole.insns.begin(), whole.insns.begin() + k);
            cut.checked = whole.checked;
            cut.group_loads = whole.group_loads;
            cut.cut_short = true;
            // It may end after a branch, before its slot, or in the slot of a
            // branch inside the run.
            cut.ends_before_slot = jit_is_branch(cut.insns[k - 1].d.op);
            cut.ends_in_branch = k >= 2 && jit_is_branch(cut.insns[k - 2].d.op);
            if (code_.compile(cut, ctx_, *p) != JitCodeCache::Result::Compiled) return nullptr;
            ++compiled_;
        }
        p->head = b.head;
        p->len = k;
        p->checked = b.checked;
        p->hilo_write_second = b.hilo_write_second;
        b.prefix[k] = std::move(p);
    }
    b.short_for[wanted] = b.prefix[k]->chained;
    return b.prefix[k].get();
}

// The stepping copy of b, compiled when first wanted; nullptr where the
// arena has no room (it is not emptied for a copy).
const JitBlock* JitBlockCache::stepping_copy(JitBlock& b) {
    if (!b.stepping) {
        JitRun steps = *b.run;
        steps.stepping = true;
        auto p = std::make_unique<JitBlock>();
        if (code_.compile(steps, ctx_, *p) != JitCodeCache::Result::Compiled) return nullptr;
        b.stepping = std::move(p);
        ++compiled_;
    }
    return b.stepping.get();
}

template <typename F>
void JitBlockCache::for_each_page(const JitBlock& b, F f) {
    uint32_t first = b.first / Bus::kWordsPerPage, last = b.last / Bus::kWordsPerPage;
    for (uint32_t p = first; p <= last; ++p) f(p);
    for (unsigned k = 0; k < b.extras; ++k) {
        uint32_t p = b.extra[k] / Bus::kWordsPerPage;
        bool seen = p >= first && p <= last;
        for (unsigned j = 0; j < k; ++j) seen = seen || b.extra[j] / Bus::kWordsPerPage == p;
        if (!seen) f(p);
    }
}

// The block no longer runs: its head decodes afresh when next reached. The
// words it covered stay marked (until the arena is emptied): a store there
// only takes the slow path once more than it needs.
void JitBlockCache::kill(JitBlock& b) {
    if (!b.live) return;
    b.live = false;
    ++kills_;
    if (heads_[b.head] == &b) {
        heads_[b.head] = nullptr;
        owner_.block_dropped(b.head);
    }
    // Jumps to it go back to the lookup, and wait for the next block there.
    if (!b.incoming.empty()) {
        auto& wait = waiting_[b.head];
        for (JitChainSite* site : b.incoming) {
            JitCodeCache::unlink(*site);
            if (!site->compare_at) wait.push_back(site);  // a jump's site links again when it finds one
        }
        b.incoming.clear();
    }
    for_each_page(b, [&](uint32_t page) {
        auto& list = page_blocks_[page];
        auto it = std::find(list.begin(), list.end(), &b);
        if (it != list.end()) {
            *it = list.back();
            list.pop_back();
        }
    });
}

// A group that fails now and then (a page first touched) keeps its check;
// one that fails every time (a base that is a device's) costs the
// interpreter each time, so its block compiles again without.
void JitBlockCache::group_missed(uint32_t head) {
    constexpr unsigned kMissesToDrop = 4;
    JitBlock* b = heads_[head];
    if (!b || ++group_misses_[head] < kMissesToDrop) return;
    group_misses_.erase(head);
    no_groups_.insert(head);
    kill(*b);
}

void JitBlockCache::link_jump(JitChainSite& site, JitBlock& to) {
    if (site.to || !to.live || !to.fn) return;
    JitCodeCache::link(site, to);
    to.incoming.push_back(&site);
}

void JitBlockCache::drop_word(uint32_t word) {
    auto& list = page_blocks_[word / Bus::kWordsPerPage];
    for (size_t k = 0; k < list.size();) {
        if (list[k]->covers(word))
            kill(*list[k]);  // takes it out of the list
        else
            ++k;
    }
}

void JitBlockCache::flush() {
    ++flushes_;
    for (auto& b : all_) {
        kill(*b);
        for (uint32_t w = b->first; w <= b->last; ++w) cover(w, false);
        for (unsigned k = 0; k < b->extras; ++k) cover(b->extra[k], false);
    }
    waiting_.clear();
    all_.clear();
    code_.reset();
}

void JitBlockCache::set_capacity(size_t bytes) {
    flush();
    code_.set_capacity(bytes);
}

}  // namespace boardsim
