// The board's bus: sparse RAM with a host-pointer fast path, device windows,
// bus errors, and an optional log of device accesses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/scheduler.h"

namespace boardsim {

struct BusAccess {
    Cycle cycle;
    uint32_t addr;
    uint32_t value;  // the value read or written (zero-extended for sub-word sizes)
    uint8_t size;  // 1, 2 or 4
    bool write;
    bool error;  // no device answered: the access became a bus error
    const Device* device;  // the window's device; nullptr where no window is
    uint32_t offset;  // from the window's base

    // "uart0.status", "uart0+0x0c" between registers, or the address where
    // no device is.
    std::string where() const;
};

// "read uart0.status = 0x00000011 at cycle 1234",
// "bus error: write byte display.control = 0x00000001 at cycle 99",
// "bus error: read 0xa0020000 at cycle 5" (no device there).
std::string to_string(const BusAccess& a);

// RAM covers 0x40000000 to 0x7FFFFFFF. Its host memory is one reservation
// in which page k of RAM lies at byte k * kPageSize, so that RAM offset and
// host offset are the same; the host gives it memory a page at a time on
// first touch, which fills the page with the fill pattern, the way real RAM
// holds whatever it held at power-on. Words are kept in host byte order, so
// an aligned word access is one host load or store; a byte of the
// big-endian guest at address a lives at host byte (a ^ 3) of its word on a
// little-endian host.
class Bus {
public:
    static constexpr uint32_t kRamBase = 0x40000000u;
    static constexpr uint32_t kRamEnd = 0x80000000u;  // exclusive
    static constexpr unsigned kPageBits = 16;  // 64 KiB pages
    static constexpr uint32_t kPageSize = 1u << kPageBits;
    static constexpr uint32_t kPageCount = (kRamEnd - kRamBase) >> kPageBits;
    static constexpr uint32_t kWordsPerPage = kPageSize / 4;

    explicit Bus(Scheduler& sched);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Fill for pages touched for the first time: a repeated 32-bit pattern,
    // or (seeded) pseudo-random garbage. Applies to pages not yet touched.
    void set_fill_pattern(uint32_t word);
    void set_fill_random(uint64_t seed);

    // Device windows: [base, base + size), word aligned, not overlapping RAM
    // or each other (std::invalid_argument otherwise). The bus does not own
    // the device.
    void map(uint32_t base, uint32_t size, Device& dev);

    // Host pointer to the words of the RAM page holding addr (allocated and
    // filled on first touch), or nullptr when addr is not RAM.
    uint32_t* ram_page(uint32_t addr);
    static bool is_ram(uint32_t addr) { return addr >= kRamBase && addr < kRamEnd; }

    // The CPU's fast path: the page table indexed by (addr - kRamBase) >>
    // kPageBits; an entry is nullptr until the page is first touched (then
    // ram_page() allocates it).
    uint32_t* const* page_table() const { return pages_.get(); }
    // The whole RAM span, page k at k * kPageSize: a page's words are valid
    // there once the page is touched (page_table() has its entry).
    uint8_t* ram_base() const { return ram_; }
    // Called with each page as it is first touched, and at once with every
    // page touched before the hook was set.
    void set_page_hook(std::function<void(uint32_t page)> hook);

    // Full accesses as the CPU's slow path uses them: RAM or a device.
    // size 1, 2 or 4, addr aligned to size; a false result is a bus error.
    // Loads of sub-word sizes return the value zero-extended.
    bool read(uint32_t addr, unsigned size, uint32_t& value);
    bool write(uint32_t addr, unsigned size, uint32_t value);

    // A word read of a device register without its effect, for a CPU that
    // skips a wait loop (Device::peek_quiet); false outside a device's quiet
    // registers. Reads of the same registers, made again and again by the
    // skipped iterations: `reads` is one iteration's, in order, each with
    // the cycle of its first time; iteration k makes them `period` * k
    // cycles later. The devices count them and the access log gets them.
    bool peek_quiet(uint32_t addr, uint32_t& value, Cycle& stable_until);
    struct RepeatedRead {
        uint32_t addr;
        uint32_t value;
        Cycle first;
    };
    void repeat_reads(const RepeatedRead* reads, size_t count, Cycle period, uint64_t n);
    // The bounds of a quiet device word's value over cycles from..to
    // (Device::quiet_bounds); false in RAM and where the device gives none.
    bool quiet_bounds(uint32_t addr, Cycle from, Cycle to, uint32_t& least, uint32_t& greatest);

    // Host-side access for loaders and tests: RAM only, no log, no error
    // (false if any byte is outside RAM).
    bool write_bytes(uint32_t addr, const void* src, size_t n);
    bool read_bytes(uint32_t addr, void* dst, size_t n);
    // A debugger's read: RAM, or a device register that reads without
    // effect (Device::peek_quiet). Not logged; false where neither answers.
    bool peek(uint32_t addr, unsigned size, uint32_t& value);
    // The device and register at addr, as BusAccess::where() names them;
    // empty in RAM and where no device is.
    std::string describe(uint32_t addr) const;
    uint32_t peek_word(uint32_t addr);  // RAM only; 0 outside
    // True, with the word, when the RAM page holding addr has never been
    // touched and every word of it will read as that one word when it is
    // (a fill pattern, not random garbage): the CPU can run it unallocated.
    bool untouched_fill(uint32_t addr, uint32_t& word) const;
    void poke_word(uint32_t addr, uint32_t value);  // RAM only

    // Stores into RAM that do not come from the CPU's own fast path (the
    // host, a device) call this hook with the bytes written, [addr, addr +
    // len), when they touch a page marked as holding code; the CPU uses it
    // to drop its decoded copy of those words. Pages are marked as holding
    // code by the CPU (mark_code_page).
    void set_code_write_hook(std::function<void(uint32_t addr, uint32_t len)> hook);
    void mark_code_page(uint32_t page);
    bool is_code_page(uint32_t page) const;

    // The access log records every device access (and every bus error) while
    // enabled. RAM accesses are not logged: the fast path never sees the log.
    void enable_access_log(bool on);
    bool access_log_enabled() const;
    const std::vector<BusAccess>& access_log() const;
    void clear_access_log();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<uint32_t*[]> pages_;  // kPageCount entries, into ram_
    uint8_t* ram_ = nullptr;  // the reservation, kRamEnd - kRamBase bytes
};

}  // namespace boardsim
