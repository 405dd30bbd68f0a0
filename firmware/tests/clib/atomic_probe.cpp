// Atomic operations on the board: a counter of each size that main and an
// interrupt handler both increment, and the fixed sequence of every
// operation (atomic_sequence.h) for the host to compare with its own.
#include <stdint.h>

#include "atomic_sequence.h"
#include "libsys.h"

namespace {

// What each increment adds to the 8-byte counter: both halves change, so a
// lost carry shows.
constexpr uint64_t kStep64 = 0x0000000100000001ull;
constexpr uint32_t kTimerRunWithInterrupt = 3;

}  // namespace

extern "C" {

uint8_t g_count8;
uint16_t g_count16;
uint32_t g_count32;
uint64_t g_count64;
uint32_t g_handler_runs;  // written by the handler alone

uint8_t g_seq8;
uint16_t g_seq16;
uint32_t g_seq32;
uint64_t g_seq64;
uint64_t g_seq_results[4][64];  // per size 1, 2, 4, 8
uint32_t g_seq_count[4];

static void add_one_to_each() {
    __atomic_fetch_add(&g_count8, 1, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&g_count16, 1, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&g_count32, 1, __ATOMIC_SEQ_CST);
    __atomic_fetch_add(&g_count64, kStep64, __ATOMIC_SEQ_CST);
}

static void count_in_handler(xcpt_frame*) {
    sys_timer_flag = 1;
    ++g_handler_runs;
    add_one_to_each();
}

// Main adds to every counter `iterations` times while the interval timer
// interrupts every `period` cycles and its handler adds too. Returns how
// often the handler ran.
uint32_t atomic_counter_probe(uint32_t iterations, uint32_t period) {
    g_count8 = 0;
    g_count16 = 0;
    g_count32 = 0;
    g_count64 = 0;
    g_handler_runs = 0;
    interrupt_register(IRQ_LINE_TIMER, count_in_handler);
    sys_timer_ctrl = 0;
    sys_timer_count = 0;
    sys_timer_period = period;
    sys_timer_flag = 1;
    sys_timer_ctrl = kTimerRunWithInterrupt;
    interrupt_enable(IRQ_LINE_TIMER);
    for (uint32_t i = 0; i < iterations; ++i) add_one_to_each();
    interrupt_disable(IRQ_LINE_TIMER);
    sys_timer_ctrl = 0;
    sys_timer_flag = 1;
    return g_handler_runs;
}

}  // extern "C"

template <typename T>
static void run_sequence(unsigned slot, T* x) {
    g_seq_count[slot] = 0;
    atomic_sequence(x, [slot](uint64_t v) {
        if (g_seq_count[slot] < 64) g_seq_results[slot][g_seq_count[slot]++] = v;
    });
}

extern "C" {

void atomic_sequence_probe(void) {
    run_sequence(0, &g_seq8);
    run_sequence(1, &g_seq16);
    run_sequence(2, &g_seq32);
    run_sequence(3, &g_seq64);
}

// The calls for objects of other sizes: a 12-byte record. The host writes
// g_triple first.
struct Triple {
    uint32_t a, b, c;
};
Triple g_triple;
Triple g_triple_loaded;  // __atomic_load of g_triple
Triple g_triple_swapped;  // what __atomic_exchange with {7, 8, 9} took out
Triple g_triple_expected;  // expected after a compare-exchange that failed
uint32_t g_triple_results[4];

// Load, exchange with {7, 8, 9}, compare-exchange {7, 8, 9} -> {1, 2, 3}
// (holds), the same again (does not hold); then whether 8 and 12 bytes are
// lock-free.
void atomic_generic_probe(void) {
    const int m = __ATOMIC_SEQ_CST;
    __atomic_load(&g_triple, &g_triple_loaded, m);
    Triple swap_in = {7, 8, 9};
    __atomic_exchange(&g_triple, &swap_in, &g_triple_swapped, m);
    Triple expected = {7, 8, 9}, desired = {1, 2, 3};
    g_triple_results[0] = __atomic_compare_exchange(&g_triple, &expected, &desired, false, m, m);
    g_triple_expected = {7, 8, 9};
    g_triple_results[1] = __atomic_compare_exchange(&g_triple, &g_triple_expected, &swap_in, false, m, m);
    g_triple_results[2] = __atomic_is_lock_free(8, &g_count64);
    g_triple_results[3] = __atomic_is_lock_free(sizeof(Triple), &g_triple);
}

}  // extern "C"
