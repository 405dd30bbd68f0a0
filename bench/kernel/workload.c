// The benchmark workload: a CPU-bound integer mix in the proportions compiled
// firmware has — word, halfword and byte loads and stores, data-dependent
// branches, multiplies and divides. Every phase feeds the checksum, so no
// compiler can drop work and every platform must agree on the result.
#include "workload.h"

#ifndef WORKLOAD_ROUNDS
#define WORKLOAD_ROUNDS 10300  // about 97,000 instructions a round: 1.0e9 in all
#endif

enum { kWords = 1024, kHalves = 512, kBytes = 2048, kSortWindow = 48 };

static uint32_t words[kWords];
static int16_t halves[kHalves];
static uint8_t bytes[kBytes];
static uint32_t histogram[256];

static uint32_t rng_state = 0x2545f491u;

static uint32_t next_random(void) {
    uint32_t x = rng_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rng_state = x;
    return x;
}

// Multiplies and shifts: a hashed fill of the word table.
static void fill_words(uint32_t round) {
    for (int i = 0; i < kWords; i++) words[i] = next_random() * 2654435761u + (uint32_t)i * round;
}

// Byte loads and stores plus table-indexed word updates.
static uint32_t byte_histogram(void) {
    for (int i = 0; i < kBytes; i++) bytes[i] = (uint8_t)(words[i & (kWords - 1)] >> ((i & 3) * 8));
    for (int i = 0; i < 256; i++) histogram[i] = 0;
    for (int i = 0; i < kBytes; i++) histogram[bytes[i]]++;
    uint32_t mix = 0;
    for (int i = 0; i < 256; i++) mix = mix * 31u + histogram[i];
    return mix;
}

// Signed and unsigned divides and remainders.
static uint32_t divide_mix(void) {
    uint32_t acc = 0;
    for (int i = 0; i + 1 < kWords; i += 4) {
        uint32_t divisor = (words[i + 1] & 0xffffu) | 1u;
        acc += words[i] / divisor + words[i] % 10007u;
        int32_t signed_value = (int32_t)words[i + 2];
        int32_t signed_divisor = (int32_t)(words[i + 3] >> 20) - 2048;
        if (signed_divisor == 0) signed_divisor = 7;
        acc ^= (uint32_t)(signed_value / signed_divisor) + (uint32_t)(signed_value % signed_divisor);
    }
    return acc;
}

// Data-dependent branches: an insertion sort over a sliding window.
static uint32_t sort_window(uint32_t start) {
    uint32_t window[kSortWindow];
    for (int i = 0; i < kSortWindow; i++) window[i] = words[(start + (uint32_t)i) & (kWords - 1)];
    for (int i = 1; i < kSortWindow; i++) {
        uint32_t key = window[i];
        int j = i - 1;
        while (j >= 0 && window[j] > key) {
            window[j + 1] = window[j];
            j--;
        }
        window[j + 1] = key;
    }
    return window[0] ^ window[kSortWindow / 2] ^ window[kSortWindow - 1];
}

// Halfword loads and stores with sign extension, and a compare-heavy scan.
static uint32_t halfword_mix(void) {
    for (int i = 0; i < kHalves; i++)
        halves[i] = (int16_t)(halves[i] * 3 + (int16_t)words[i] - (int16_t)(words[i + 1] >> 16));
    uint32_t above = 0;
    int32_t sum = 0;
    for (int i = 0; i < kHalves; i++) {
        // clang-format off
        if (halves[i] > 0) above++;
        else if (halves[i] < -1000) sum -= halves[i];
        else sum += halves[i] >> 2;
        // clang-format on
    }
    return above * 65537u + (uint32_t)sum;
}

uint32_t workload_run(void) {
    uint32_t checksum = 0;
    for (uint32_t round = 1; round <= WORKLOAD_ROUNDS; round++) {
        fill_words(round);
        checksum = checksum * 33u + byte_histogram();
        checksum ^= divide_mix();
        for (uint32_t start = 0; start < kWords; start += 256) checksum += sort_window(start + round);
        checksum = (checksum << 7 | checksum >> 25) + halfword_mix();
    }
    return checksum;
}
