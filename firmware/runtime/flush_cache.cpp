// _flush_cache(addr, nbytes, which): the cache maintenance GCC's code calls
// after it has written instructions, such as the trampoline of a nested
// function whose address is taken. which holds ICACHE (1), DCACHE (2) or
// both (BCACHE, 3, what trampolines ask for). The data cache writes
// through, so memory already holds the new words; invalidating the
// instruction-cache lines of the range makes the processor fetch them.
#include <errno.h>
#include <stdint.h>

#include "libsys.h"

namespace {

constexpr int kInstructionCache = 1;
constexpr int kDataCache = 2;
constexpr uint32_t kWord = 4;

}  // namespace

extern "C" int _flush_cache(char* addr, int nbytes, int which) {
    if ((which & ~(kInstructionCache | kDataCache)) != 0) {
        errno = EINVAL;
        return -1;
    }
    if (nbytes <= 0) return 0;
    // One operation per word: whatever the caches' line size, every line
    // that holds a byte of the range is met.
    uint32_t first = reinterpret_cast<uint32_t>(addr) & ~(kWord - 1);
    uint32_t last = reinterpret_cast<uint32_t>(addr) + static_cast<uint32_t>(nbytes) - 1;
    uint32_t words = (last - first) / kWord + 1;
    for (uint32_t i = 0; i < words; ++i) {
        if (which & kInstructionCache) ICACHE_invalidate_at(first + i * kWord);
        if (which & kDataCache) DCACHE_invalidate_at(first + i * kWord);
    }
    return 0;
}
