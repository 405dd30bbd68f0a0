// The atomic operations GCC calls when it cannot inline them: the R3000 has
// no ll/sc, so with -mno-llsc every __atomic_* and __sync_* operation that
// reads and writes memory (and every 8-byte access) becomes a call of one of
// these functions. The board has one processor and no other bus master, so
// an operation is atomic when no interrupt handler can run in the middle of
// it: each runs with interrupts masked (Status IEc cleared) and restores
// Status as it found it, so it works from the main flow and from inside an
// interrupt handler alike. The memory-order arguments need nothing more:
// every operation is sequentially consistent, and the call itself keeps the
// compiler from moving memory accesses across it.
//
// The functions are defined under names of their own and given GCC's names
// by asm labels, which keeps them clear of the compiler's built-in
// declarations of those names.
//
// Two operations never reach this file, because GCC 12 without ll/sc
// assumes a single thread for them: __atomic_test_and_set and
// __atomic_clear become a plain load and store of the byte, and
// __sync_lock_release of an 8-byte object emits nothing at all. Code that
// shares such a flag with an interrupt handler uses __atomic_exchange_n
// (a call here) and __atomic_store_n (one store, or a call here for 8 bytes)
// instead.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "libsys.h"

namespace {

constexpr uint32_t kStatusIEc = 0x1;

// Interrupts stay masked for the lifetime of the guard. The write that
// clears IEc comes two instructions (the accessor's return and its delay
// slot) before the first access of the operation.
class InterruptsMasked {
public:
    InterruptsMasked() : status_(CP0_SR_read()) { CP0_SR_write(status_ & ~kStatusIEc); }
    ~InterruptsMasked() { CP0_SR_write(status_); }
    InterruptsMasked(const InterruptsMasked&) = delete;
    InterruptsMasked& operator=(const InterruptsMasked&) = delete;

private:
    uint32_t status_;
};

template <typename T>
volatile T* word_at(volatile void* p) {
    return static_cast<volatile T*>(p);
}

enum class Op { Add, Sub, And, Or, Xor, Nand };

template <typename T>
T apply(Op op, T a, T b) {
    switch (op) {
        case Op::Add: return static_cast<T>(a + b);
        case Op::Sub: return static_cast<T>(a - b);
        case Op::And: return static_cast<T>(a & b);
        case Op::Or: return static_cast<T>(a | b);
        case Op::Xor: return static_cast<T>(a ^ b);
        case Op::Nand: return static_cast<T>(~(a & b));
    }
    return a;
}

template <typename T>
T load(const volatile void* p) {
    InterruptsMasked masked;
    return *static_cast<const volatile T*>(p);
}

template <typename T>
void store(volatile void* p, T v) {
    InterruptsMasked masked;
    *word_at<T>(p) = v;
}

template <typename T>
T exchange(volatile void* p, T v) {
    InterruptsMasked masked;
    T old = *word_at<T>(p);
    *word_at<T>(p) = v;
    return old;
}

// Stores `desired` when the object holds `expected`; returns the value it
// held either way.
template <typename T>
T compare_and_swap(volatile void* p, T expected, T desired) {
    InterruptsMasked masked;
    T old = *word_at<T>(p);
    if (old == expected) *word_at<T>(p) = desired;
    return old;
}

template <typename T>
bool compare_exchange(volatile void* p, void* expected, T desired) {
    T want;
    memcpy(&want, expected, sizeof want);
    T old = compare_and_swap<T>(p, want, desired);
    if (old == want) return true;
    memcpy(expected, &old, sizeof old);
    return false;
}

// The value before the operation.
template <typename T>
T fetch_op(Op op, volatile void* p, T v) {
    InterruptsMasked masked;
    T old = *word_at<T>(p);
    *word_at<T>(p) = apply(op, old, v);
    return old;
}

// The value after the operation.
template <typename T>
T op_fetch(Op op, volatile void* p, T v) {
    InterruptsMasked masked;
    T result = apply(op, *word_at<T>(p), v);
    *word_at<T>(p) = result;
    return result;
}

}  // namespace

// One operation under GCC's name: declared with the asm label, then defined.
#define ATOMIC_FUNCTION(gcc_name, own_name, result, params, body) \
    extern "C" result own_name params __asm__(gcc_name);          \
    extern "C" result own_name params { body }

#define ATOMIC_OP(N, T, name, Kind)                                                                             \
    ATOMIC_FUNCTION("__atomic_fetch_" #name "_" #N, atomic_fetch_##name##_##N, T, (volatile void* p, T v, int), \
                    return fetch_op<T>(Op::Kind, p, v);)                                                        \
    ATOMIC_FUNCTION("__atomic_" #name "_fetch_" #N, atomic_##name##_fetch_##N, T, (volatile void* p, T v, int), \
                    return op_fetch<T>(Op::Kind, p, v);)                                                        \
    ATOMIC_FUNCTION("__sync_fetch_and_" #name "_" #N, sync_fetch_and_##name##_##N, T, (volatile void* p, T v),  \
                    return fetch_op<T>(Op::Kind, p, v);)                                                        \
    ATOMIC_FUNCTION("__sync_" #name "_and_fetch_" #N, sync_##name##_and_fetch_##N, T, (volatile void* p, T v),  \
                    return op_fetch<T>(Op::Kind, p, v);)

#define ATOMIC_SIZE(N, T)                                                                                         \
    ATOMIC_FUNCTION("__atomic_load_" #N, atomic_load_##N, T, (const volatile void* p, int), return load<T>(p);)   \
    ATOMIC_FUNCTION("__atomic_store_" #N, atomic_store_##N, void, (volatile void* p, T v, int), store<T>(p, v);)  \
    ATOMIC_FUNCTION("__atomic_exchange_" #N, atomic_exchange_##N, T, (volatile void* p, T v, int),                \
                    return exchange<T>(p, v);)                                                                    \
    ATOMIC_FUNCTION("__atomic_compare_exchange_" #N, atomic_compare_exchange_##N, bool,                           \
                    (volatile void* p, void* expected, T desired, bool, int, int),                                \
                    return compare_exchange<T>(p, expected, desired);)                                            \
    ATOMIC_FUNCTION("__sync_val_compare_and_swap_" #N, sync_val_compare_and_swap_##N, T,                          \
                    (volatile void* p, T expected, T desired), return compare_and_swap<T>(p, expected, desired);) \
    ATOMIC_FUNCTION("__sync_bool_compare_and_swap_" #N, sync_bool_compare_and_swap_##N, bool,                     \
                    (volatile void* p, T expected, T desired),                                                    \
                    return compare_and_swap<T>(p, expected, desired) == expected;)                                \
    ATOMIC_FUNCTION("__sync_lock_test_and_set_" #N, sync_lock_test_and_set_##N, T, (volatile void* p, T v),       \
                    return exchange<T>(p, v);)                                                                    \
    ATOMIC_FUNCTION("__sync_lock_release_" #N, sync_lock_release_##N, void, (volatile void* p), store<T>(p, 0);)  \
    ATOMIC_OP(N, T, add, Add)                                                                                     \
    ATOMIC_OP(N, T, sub, Sub)                                                                                     \
    ATOMIC_OP(N, T, and, And)                                                                                     \
    ATOMIC_OP(N, T, or, Or)                                                                                       \
    ATOMIC_OP(N, T, xor, Xor)                                                                                     \
    ATOMIC_OP(N, T, nand, Nand)

ATOMIC_SIZE(1, uint8_t)
ATOMIC_SIZE(2, uint16_t)
ATOMIC_SIZE(4, uint32_t)
ATOMIC_SIZE(8, uint64_t)

// Objects of any other size: GCC's generic calls, the bytes copied with
// interrupts masked.
ATOMIC_FUNCTION("__atomic_load", atomic_load_any, void, (size_t size, const volatile void* src, void* dst, int),
                InterruptsMasked masked;
                memcpy(dst, const_cast<const void*>(src), size);)
ATOMIC_FUNCTION("__atomic_store", atomic_store_any, void, (size_t size, volatile void* dst, void* src, int),
                InterruptsMasked masked;
                memcpy(const_cast<void*>(dst), src, size);)
ATOMIC_FUNCTION("__atomic_exchange", atomic_exchange_any, void,
                (size_t size, volatile void* obj, void* desired, void* old, int), InterruptsMasked masked;
                memcpy(old, const_cast<const void*>(obj), size); memcpy(const_cast<void*>(obj), desired, size);)
ATOMIC_FUNCTION(
    "__atomic_compare_exchange", atomic_compare_exchange_any, bool,
    (size_t size, volatile void* obj, void* expected, void* desired, int, int), InterruptsMasked masked;
    void* object = const_cast<void*>(obj); if (memcmp(object, expected, size) == 0) {
        memcpy(object, desired, size);
        return true;
    } memcpy(expected, object, size);
    return false;)

// No operation ever waits for another: the sizes of the sized functions, at
// their natural alignment, are lock-free.
ATOMIC_FUNCTION("__atomic_is_lock_free", atomic_is_lock_free, bool, (size_t size, const volatile void* p),
                bool sized = size == 1 || size == 2 || size == 4 || size == 8;
                return sized && (reinterpret_cast<uintptr_t>(p) & (size - 1)) == 0;)
