// The translator's compiled blocks: which word starts one, which words each
// depends on, and dropping them when those words change.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cpu/jit/jit.h"
#include "cpu/per_ram_word.h"

namespace boardsim {

class JitBlockCache {
public:
    // What the cache tells the CPU it serves.
    class Owner {
    public:
        // The block that started at RAM word `head` is gone: the word must
        // decode afresh when next reached.
        virtual void block_dropped(uint32_t head) = 0;
        // A block depends on words of this RAM page: stores there must be seen.
        virtual void watch_page(uint32_t page) = 0;

    protected:
        ~Owner() = default;
    };

    // The context is the one compiled code will be called with.
    JitBlockCache(Owner& owner, const JitContext& ctx);
    JitBlockCache(const JitBlockCache&) = delete;
    JitBlockCache& operator=(const JitBlockCache&) = delete;

    bool usable() const { return code_.usable(); }

    // Compiles `run` as the block starting at RAM word `head`, emptying the
    // arena first if it is full; nullptr if it still cannot be compiled.
    JitBlock* add(uint32_t head, JitRun run);
    // The first `wanted` instructions of b as a block of their own (one that
    // parts b's branch from its delay slot ends in the slot); nullptr when
    // that leaves none or the arena is full.
    JitBlock* prefix(JitBlock& b, uint32_t wanted);

    // Per RAM word, the live block that starts there (nullptr: none).
    JitBlock* const* heads() const { return heads_; }
    // Per RAM byte (offset from the RAM base), the JitMark bits of the word
    // that holds it: a store of any size looks up its own address, with no
    // alignment to do. Blocks keep kMarkCovered; the CPU sets the others.
    uint8_t* marks() const { return marks_; }
    bool covered(uint32_t offset) const { return marks_[offset] & kMarkCovered; }
    // The word may now have a decoded entry (RAM word index).
    void mark_decoded(uint32_t word) {
        mark_table_.entries()[word] |= 0x02020202u;
        page_marked_[word / Bus::kWordsPerPage] = 1;
    }
    // Per RAM page, whether any of its bytes has been marked covered or
    // decoded (it stays so): a page without is one where every store of a
    // present byte takes the fast path.
    const uint8_t* page_marked() const { return page_marked_.data(); }
    // The RAM page is touched: its bytes are marked present, and decoded
    // where words of it were decoded while it was not (`decoded`).
    void mark_present(uint32_t page, bool decoded);

    // A group check failed in the live block at `head`: after a few, the
    // block goes, and compiles again with no groups.
    void group_missed(uint32_t head);

    // Links a jump-through-register site to the live block it found.
    void link_jump(JitChainSite& site, JitBlock& to);
    // RAM word `word` changed: drop the blocks compiled from it.
    void drop_word(uint32_t word);
    // Drops every block and empties the arena.
    void flush();
    void set_capacity(size_t bytes);
    size_t capacity() const { return code_.capacity(); }

    uint64_t compiled() const { return compiled_; }
    uint64_t kills() const { return kills_; }
    uint64_t flushes() const { return flushes_; }
    uint64_t faults() const { return code_.faults(); }

private:
    const JitBlock* stepping_copy(JitBlock& b);
    void kill(JitBlock& b);
    void cover(uint32_t word, bool on) {
        uint32_t& m = mark_table_.entries()[word];
        m = on ? m | 0x01010101u : m & ~0x01010101u;
        if (on) page_marked_[word / Bus::kWordsPerPage] = 1;
    }
    template <typename F>
    static void for_each_page(const JitBlock& b, F f);

    Owner& owner_;
    const JitContext& ctx_;
    JitCodeCache code_;
    PerRamWord<JitBlock*> head_table_;
    JitBlock** const heads_;
    PerRamWord<uint32_t> mark_table_;  // as bytes: four per word
    std::vector<uint8_t> page_marked_ = std::vector<uint8_t>(Bus::kPageCount, 0);
    uint8_t* const marks_;
    std::vector<std::unique_ptr<JitBlock>> all_;  // compiled since the arena was last emptied
    std::vector<std::vector<JitBlock*>> page_blocks_;  // per RAM page, the live blocks that depend on it
    // Chain sites whose target has no live block, by target word. Sites of
    // blocks dropped since stay until the arena is emptied: their code never
    // runs again, so linking them does no harm.
    std::unordered_map<uint32_t, std::vector<JitChainSite*>> waiting_;
    uint64_t compiled_ = 0;
    uint64_t kills_ = 0;  // blocks dropped, ever
    // Heads whose blocks compile with no load groups, and the misses of the
    // live block at a head.
    std::unordered_set<uint32_t> no_groups_;
    std::unordered_map<uint32_t, unsigned> group_misses_;
    uint64_t flushes_ = 0;
};

}  // namespace boardsim
