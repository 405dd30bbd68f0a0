// A table with one entry per word of RAM, for the CPU's decoded copy of
// memory and the translator's tables beside it.
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "bus/bus.h"

namespace boardsim {

constexpr uint32_t kRamSpan = Bus::kRamEnd - Bus::kRamBase;
constexpr uint32_t kRamWords = kRamSpan / 4;

// One T per word of RAM, in one reservation that the host fills with zero
// pages on first touch, so that a pc and its entry convert with one
// subtraction and no page lookup. For decoded entries (a zero entry is
// undecoded), one past the end stands for the word after RAM: it never
// decodes, and the fetch there faults.
template <typename T>
class PerRamWord {
public:
    PerRamWord() {
        void* p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        entries_ = static_cast<T*>(p);
    }
    ~PerRamWord() { munmap(entries_, bytes()); }
    PerRamWord(const PerRamWord&) = delete;
    PerRamWord& operator=(const PerRamWord&) = delete;

    T* entries() const { return entries_; }

    // Gives the host page holding entry e back to the host (it reads as
    // zero entries again) when every entry on it is zero.
    void release_if_blank(const T* e) {
        constexpr uintptr_t kHostPage = 4096;
        auto* page = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(e) & ~(kHostPage - 1));
        for (size_t i = 0; i < kHostPage / sizeof(uint64_t); ++i)
            if (page[i]) return;
        madvise(page, kHostPage, MADV_DONTNEED);
    }

private:
    static size_t bytes() { return (size_t(kRamWords) + 1) * sizeof(T); }
    T* entries_;
};

}  // namespace boardsim
