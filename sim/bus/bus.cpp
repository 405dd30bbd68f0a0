/*
 * Routes loads and stores by address, either to RAM or to the device whose window holds the
 * address; false from read or write means a bus error. RAM is one host mapping whose pages are
 * filled and announced through page_hook at first touch. Stores into pages marked as code are
 * reported through a second hook after memory has changed. Device accesses can be logged with
 * their cycle, while RAM accesses never are.
 */
#include "bus/bus.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "bus/byte_lanes.h"
#include "core/hex.h"

namespace boardsim {

namespace {

// The device is not owned and must stay alive as long as accesses can reach its window.
struct Window {
    uint32_t base;
    uint32_t size;
    Device* dev;
};

// splitmix64: each page's garbage depends only on the seed and the page,
// not on the order in which pages are first touched, so runs stay
// deterministic.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

struct Bus::Impl {
    explicit Impl(Scheduler& s) : sched(s) {}

    Scheduler& sched;
    std::function<void(uint32_t)> page_hook;
    std::vector<bool> code_pages = std::vector<bool>(kPageCount, false);
    std::vector<Window> windows;  // sorted by base
    // Points into the vector, so it must be cleared whenever windows are added or moved, as map
    // does.
    mutable const Window* last = nullptr;  // into windows
    std::function<void(uint32_t, uint32_t)> code_write_hook;

    bool fill_random = false;
    uint32_t fill_word = 0;
    uint64_t fill_seed = 0;

    bool log_on = false;
    std::vector<BusAccess> log;

    void fill(uint32_t* words, uint32_t page) const {
        if (!fill_random) {
            std::fill(words, words + kWordsPerPage, fill_word);
            return;
        }
        // The page number goes into the upper half of the seed, giving each page its own starting
        // state. Each further state then yields two words, low half first.
        uint64_t state = mix(fill_seed ^ (uint64_t(page) << 32));
        for (uint32_t i = 0; i < kWordsPerPage; i += 2) {
            state = mix(state);
            words[i] = uint32_t(state);
            words[i + 1] = uint32_t(state >> 32);
        }
    }

    // The window accessed last is looked at first: firmware polls one
    // device at a time.
    const Window* find(uint32_t addr) const {
        // One unsigned compare tests both ends: an address below base wraps to a huge offset. With
        // base 0xA0010000, address 0xA000FFFC gives 0xFFFFFFFC and misses.
        if (last && addr - last->base < last->size) return last;
        last = find_sorted(addr);
        return last;
    }
    const Window* find_sorted(uint32_t addr) const {
        // Finds the first window that starts beyond addr, so the one before it is the sole
        // candidate. For 0xA0000010 that is the clock at 0xA0000008; offset 8 lies past its end,
        // so the result is null.
        auto it = std::upper_bound(windows.begin(), windows.end(), addr,
                                   [](uint32_t a, const Window& w) { return a < w.base; });
        if (it == windows.begin()) return nullptr;
        --it;
        return addr - it->base < it->size ? &*it : nullptr;
    }

    // Called only while the log is on.
    void record(const Window* w, uint32_t addr, unsigned size, uint32_t value, bool write, bool error) {
        log.push_back(BusAccess{sched.now(), addr, value, uint8_t(size), write, error, w ? w->dev : nullptr,
                                w ? addr - w->base : 0});
    }

    // [addr, addr + len) lies in RAM and within one page.
    void code_written(uint32_t addr, uint32_t len) {
        // Callers store first, so a hook that reads the memory back sees the new contents.
        if (code_pages[(addr - kRamBase) >> kPageBits] && code_write_hook) code_write_hook(addr, len);
    }
};

Bus::Bus(Scheduler& sched) : impl_(std::make_unique<Impl>(sched)), pages_(std::make_unique<uint32_t*[]>(kPageCount)) {
    // Reserves address space for all of RAM at once; the host supplies memory as pages are
    // touched. The pointers in pages_ start null, meaning untouched.
    void* p = mmap(nullptr, size_t(kRamEnd - kRamBase), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ram_ = static_cast<uint8_t*>(p);
}

Bus::~Bus() { munmap(ram_, size_t(kRamEnd - kRamBase)); }

// Affects pages not yet touched; the others keep their contents.
void Bus::set_fill_pattern(uint32_t word) {
    impl_->fill_random = false;
    impl_->fill_word = word;
}

void Bus::set_fill_random(uint64_t seed) {
    impl_->fill_random = true;
    impl_->fill_seed = seed;
}

void Bus::map(uint32_t base, uint32_t size, Device& dev) {
    // Kept in 64 bits so that a window may end at the top of the address space: base 0xFFFFFFF0
    // with size 0x10 ends at 2^32 instead of wrapping to 0.
    uint64_t end = uint64_t(base) + size;
    if (size == 0 || (base & 3) || (size & 3) || end > (uint64_t(1) << 32))
        throw std::invalid_argument("device window must be word aligned and non-empty");
    if (base < kRamEnd && end > kRamBase) throw std::invalid_argument("device window overlaps RAM");
    for (const Window& w : impl_->windows)
        if (base < uint64_t(w.base) + w.size && end > w.base)
            throw std::invalid_argument("device window overlaps another window");
    auto& ws = impl_->windows;
    impl_->last = nullptr;
    ws.push_back(Window{base, size, &dev});
    std::sort(ws.begin(), ws.end(), [](const Window& a, const Window& b) { return a.base < b.base; });
}

// Returns null outside RAM. Any access through here, even a read or a peek, counts as the first
// touch and fills the page. The pointer stays valid for the life of the bus, since the mapping
// does not move.
uint32_t* Bus::ram_page(uint32_t addr) {
    if (!is_ram(addr)) return nullptr;
    uint32_t page = (addr - kRamBase) >> kPageBits;
    if (!pages_[page]) {
        auto* words = reinterpret_cast<uint32_t*>(ram_ + size_t(page) * kPageSize);
        // Untouched host memory reads as zero: a zero fill is there already.
        if (impl_->fill_random || impl_->fill_word != 0) impl_->fill(words, page);
        // Published before the hook runs, so a hook that asks for this page gets it rather than
        // filling it again.
        pages_[page] = words;
        if (impl_->page_hook) impl_->page_hook(page);
    }
    return pages_[page];
}

void Bus::set_page_hook(std::function<void(uint32_t page)> hook) {
    impl_->page_hook = std::move(hook);
    if (!impl_->page_hook) return;
    // Pages touched before the hook was set are announced now, so its owner misses none.
    for (uint32_t page = 0; page < kPageCount; ++page)
        if (pages_[page]) impl_->page_hook(page);
}

bool Bus::read(uint32_t addr, unsigned size, uint32_t& value) {
    if (is_ram(addr)) {
        // A single word is fetched, so an access must not cross a word boundary.
        uint32_t word = ram_page(addr)[(addr & (kPageSize - 1)) >> 2];
        value = extract_lane(word, addr, size);
        return true;
    }
    const Window* w = impl_->find(addr);
    bool ok = w && w->dev->read(addr - w->base, size, value);
    if (!ok) value = 0;
    if (impl_->log_on) impl_->record(w, addr, size, value, false, !ok);
    return ok;
}

bool Bus::peek(uint32_t addr, unsigned size, uint32_t& value) {
    if (is_ram(addr)) return read(addr, size, value);  // RAM is never logged
    // Searches without find, leaving the cached window as it was. With no window there, value is
    // left unchanged, whereas read sets it to 0.
    const Window* w = impl_->find_sorted(addr);
    return w && w->dev->peek(addr - w->base, size, value);
}

bool Bus::write(uint32_t addr, unsigned size, uint32_t value) {
    // Cut to the access size first, so the device and the log see the same value.
    value &= lane_mask(size);
    if (is_ram(addr)) {
        uint32_t& word = ram_page(addr)[(addr & (kPageSize - 1)) >> 2];
        word = insert_lane(word, addr, size, value);
        impl_->code_written(addr, size);
        return true;
    }
    const Window* w = impl_->find(addr);
    bool ok = w && w->dev->write(addr - w->base, size, value);
    if (impl_->log_on) impl_->record(w, addr, size, value, true, !ok);
    return ok;
}

bool Bus::peek_quiet(uint32_t addr, uint32_t& value, Cycle& stable_until) {
    if (is_ram(addr) || (addr & 3)) return false;
    const Window* w = impl_->find(addr);
    return w && w->dev->peek_quiet(addr - w->base, value, stable_until);
}

bool Bus::quiet_bounds(uint32_t addr, Cycle from, Cycle to, uint32_t& least, uint32_t& greatest) {
    if (is_ram(addr) || (addr & 3)) return false;
    const Window* w = impl_->find(addr);
    return w && w->dev->quiet_bounds(addr - w->base, from, to, least, greatest);
}

// Accounts for n rounds of a polling loop without performing the reads. Each device is told how
// many reads it missed, and the log gets the entries that real reads would have left, with the
// values the caller supplies.
void Bus::repeat_reads(const RepeatedRead* reads, size_t count, Cycle period, uint64_t n) {
    if (n == 0) return;
    for (size_t i = 0; i < count; ++i) {
        const Window* w = impl_->find(reads[i].addr);
        if (w) w->dev->note_reads(reads[i].addr - w->base, n);
    }
    if (!impl_->log_on) return;
    for (uint64_t k = 0; k < n; ++k)
        for (size_t i = 0; i < count; ++i) {
            const Window* w = impl_->find(reads[i].addr);
            // Round k is shifted by k periods: reads first made at cycles 100 and 103 with period
            // 8 are logged for n = 2 at 100, 103, 108 and 111.
            impl_->log.push_back(BusAccess{reads[i].first + k * period, reads[i].addr, reads[i].value, 4, false, false,
                                           w ? w->dev : nullptr, w ? reads[i].addr - w->base : 0});
        }
}

bool Bus::write_bytes(uint32_t addr, const void* src, size_t n) {
    if (n == 0) return true;
    // The whole range is checked before any byte is stored, so false means RAM is unchanged.
    if (!is_ram(addr) || uint64_t(addr) + n > kRamEnd) return false;
    const auto* bytes = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < n) {  // a page at a time
        uint32_t a = addr + uint32_t(done);
        // Stops at the page end because code_written takes a range within one page: 5 bytes
        // starting 3 before the end go as 3 and then 2.
        uint32_t chunk = uint32_t(std::min<size_t>(n - done, kPageSize - (a & (kPageSize - 1))));
        uint32_t* words = ram_page(a);
        for (uint32_t i = 0; i < chunk; ++i) {
            uint32_t& word = words[((a + i) & (kPageSize - 1)) >> 2];
            // The lane helper decides which part of the word a byte address names; a plain memcpy
            // would follow the host's byte order instead.
            word = insert_lane(word, a + i, 1, bytes[done + i]);
        }
        impl_->code_written(a, chunk);
        done += chunk;
    }
    return true;
}

bool Bus::read_bytes(uint32_t addr, void* dst, size_t n) {
    if (n == 0) return true;
    if (!is_ram(addr) || uint64_t(addr) + n > kRamEnd) return false;
    auto* bytes = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = addr + uint32_t(i);
        bytes[i] = uint8_t(extract_lane(ram_page(a)[(a & (kPageSize - 1)) >> 2], a, 1));
    }
    return true;
}

// Tells what a page would hold without touching it. Random fill has no single word to report, so
// it answers false.
bool Bus::untouched_fill(uint32_t addr, uint32_t& word) const {
    if (!is_ram(addr) || pages_[(addr - kRamBase) >> kPageBits] || impl_->fill_random) return false;
    word = impl_->fill_word;
    return true;
}

// The low two address bits are ignored. Outside RAM the result is 0, which a caller can't tell
// from a stored zero.
uint32_t Bus::peek_word(uint32_t addr) {
    if (!is_ram(addr)) return 0;
    return ram_page(addr)[(addr & (kPageSize - 1)) >> 2];
}

void Bus::poke_word(uint32_t addr, uint32_t value) {
    if (!is_ram(addr)) return;
    ram_page(addr)[(addr & (kPageSize - 1)) >> 2] = value;
    // Reports the whole word that changed: for 0x40000006 that is 4 bytes from 0x40000004.
    impl_->code_written(addr & ~3u, 4);
}

void Bus::set_code_write_hook(std::function<void(uint32_t addr, uint32_t len)> hook) {
    impl_->code_write_hook = std::move(hook);
}

void Bus::mark_code_page(uint32_t page) {
    // A mark is never taken back, so later stores to the page keep calling the hook.
    if (page < kPageCount) impl_->code_pages[page] = true;
}

bool Bus::is_code_page(uint32_t page) const { return page < kPageCount && impl_->code_pages[page]; }

// Switching the log off keeps the entries gathered so far; clear_access_log drops them.
void Bus::enable_access_log(bool on) { impl_->log_on = on; }
bool Bus::access_log_enabled() const { return impl_->log_on; }
const std::vector<BusAccess>& Bus::access_log() const { return impl_->log; }
void Bus::clear_access_log() { impl_->log.clear(); }

std::string Bus::describe(uint32_t addr) const {
    if (is_ram(addr)) return {};
    const Window* w = impl_->find_sorted(addr);
    if (!w) return {};
    return BusAccess{0, addr, 0, 4, false, false, w->dev, addr - w->base}.where();
}

std::string BusAccess::where() const {
    if (!device) return hex32(addr);
    // Names belong to whole words, so a byte access at offset 5 is looked up at 4. If there is no
    // name, the exact offset is printed instead, as +0x05.
    std::string reg = device->register_name(offset & ~3u);
    std::string s(device->name());
    if (reg.empty()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "+0x%02x", offset);
        return s + buf;
    }
    return s + "." + reg;
}

std::string to_string(const BusAccess& a) {
    std::string s = a.error ? "bus error: " : "";
    s += a.write ? "write " : "read ";
    if (a.size == 1) s += "byte ";
    if (a.size == 2) s += "halfword ";
    s += a.where();
    // A failed read has no value worth showing, but a failed write still shows what was sent.
    if (a.write || !a.error) s += " = " + hex32(a.value);
    return s + " at cycle " + std::to_string(a.cycle);
}

}  // namespace boardsim
