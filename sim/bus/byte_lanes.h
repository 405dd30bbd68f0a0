// Where a big-endian guest's byte or halfword sits inside a word held in
// host byte order.
#pragma once
#include <cstdint>

namespace boardsim {

// Shift of the sub-word at addr (size 1, 2 or 4, aligned) within its word:
// the guest is big-endian, so the lowest address holds the most significant
// bits.
constexpr unsigned lane_shift(uint32_t addr, unsigned size) { return (4u - size - (addr & 3u)) * 8u; }

constexpr uint32_t lane_mask(unsigned size) { return size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8u)) - 1u); }

constexpr uint32_t extract_lane(uint32_t word, uint32_t addr, unsigned size) {
    return (word >> lane_shift(addr, size)) & lane_mask(size);
}

constexpr uint32_t insert_lane(uint32_t word, uint32_t addr, unsigned size, uint32_t value) {
    unsigned shift = lane_shift(addr, size);
    uint32_t mask = lane_mask(size) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

// The unaligned word accesses at addr: `mem` the aligned word there, `reg`
// the register. lwl/lwr give the register's new value, swl/swr the word's.
constexpr uint32_t lwl_merge(uint32_t mem, uint32_t reg, uint32_t addr) {
    unsigned shift = (addr & 3u) * 8u;
    return (mem << shift) | (reg & ((1u << shift) - 1u));
}
constexpr uint32_t lwr_merge(uint32_t mem, uint32_t reg, uint32_t addr) {
    unsigned shift = (3u - (addr & 3u)) * 8u;
    return (mem >> shift) | (reg & ~(0xFFFFFFFFu >> shift));
}
constexpr uint32_t swl_merge(uint32_t mem, uint32_t reg, uint32_t addr) {
    unsigned shift = (addr & 3u) * 8u;
    return (reg >> shift) | (mem & ~(0xFFFFFFFFu >> shift));
}
constexpr uint32_t swr_merge(uint32_t mem, uint32_t reg, uint32_t addr) {
    unsigned shift = (3u - (addr & 3u)) * 8u;
    return (reg << shift) | (mem & ((1u << shift) - 1u));
}

}  // namespace boardsim
