// One fixed sequence of atomic operations on an object of type T, every
// result handed to `record` as a 64-bit value. The firmware runs it on its
// runtime's atomic functions, the host test on the host's own atomics; the
// two lists of results must be equal.
#ifndef CLIB_TEST_ATOMIC_SEQUENCE_H
#define CLIB_TEST_ATOMIC_SEQUENCE_H

#include <stdint.h>

// The __sync nand operations mean ~(a & b) on both sides (GCC 4.4 and
// later); whoever compiles this passes -Wno-sync-nand to silence GCC's note
// that they once meant something else.
template <typename T, typename Record>
void atomic_sequence(T* x, Record record) {
    const int m = __ATOMIC_SEQ_CST;
    const T a = static_cast<T>(0x9E3779B97F4A7C15ull);
    const T b = static_cast<T>(0xC2B2AE3D27D4EB4Full);
    __atomic_store_n(x, static_cast<T>(0x0123456789ABCDEFull), m);
    record(__atomic_load_n(x, m));
    record(__atomic_fetch_add(x, a, m));
    record(__atomic_add_fetch(x, b, m));
    record(__atomic_fetch_sub(x, b, m));
    record(__atomic_sub_fetch(x, a, m));
    record(__atomic_fetch_and(x, a, m));
    record(__atomic_and_fetch(x, b, m));
    record(__atomic_fetch_or(x, a, m));
    record(__atomic_or_fetch(x, b, m));
    record(__atomic_fetch_xor(x, a, m));
    record(__atomic_xor_fetch(x, b, m));
    record(__atomic_fetch_nand(x, a, m));
    record(__atomic_nand_fetch(x, b, m));
    record(__atomic_exchange_n(x, a, m));
    T expected = a;  // holds: swapped
    record(__atomic_compare_exchange_n(x, &expected, b, false, m, m));
    record(expected);
    expected = a;  // does not hold: expected becomes the value held
    record(__atomic_compare_exchange_n(x, &expected, a, false, m, m));
    record(expected);
    record(__atomic_load_n(x, m));
    record(__sync_fetch_and_add(x, a));
    record(__sync_add_and_fetch(x, b));
    record(__sync_fetch_and_sub(x, a));
    record(__sync_sub_and_fetch(x, b));
    record(__sync_fetch_and_or(x, a));
    record(__sync_or_and_fetch(x, b));
    record(__sync_fetch_and_and(x, a));
    record(__sync_and_and_fetch(x, b));
    record(__sync_fetch_and_xor(x, a));
    record(__sync_xor_and_fetch(x, b));
    record(__sync_fetch_and_nand(x, a));
    record(__sync_nand_and_fetch(x, b));
    T held = __atomic_load_n(x, m);
    record(__sync_val_compare_and_swap(x, held, a));
    record(__sync_val_compare_and_swap(x, b, b));  // a is held: no swap
    record(__sync_bool_compare_and_swap(x, a, b));
    record(__sync_bool_compare_and_swap(x, a, b));
    record(__sync_lock_test_and_set(x, a));
    record(__atomic_load_n(x, m));
    // Not __sync_lock_release: for an 8-byte object without ll/sc GCC 12
    // emits neither a store nor a call, so there is nothing of the
    // runtime's to compare.
}

#endif
