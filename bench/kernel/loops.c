// Two loops with no data-dependent branch, for what a stop costs by the
// number of places it can fall: LOOP_BLOCKS 1 is one short block that
// branches back to itself; LOOP_BLOCKS 40 runs forty blocks of the same
// arithmetic, each ended by a branch to the next. Both run about 1.4e9
// instructions and return the same kind of checksum.
#include <stdint.h>

#include "workload.h"

#ifndef LOOP_BLOCKS
#define LOOP_BLOCKS 1
#endif

#define STEP acc = acc * 33u + (i ^ (acc >> 3));
#define SPLIT __asm__ volatile(".set push\n.set noreorder\nb 1f\nnop\n1:\n.set pop" ::: "memory");
#define STEP_SPLIT STEP SPLIT
#define TEN \
    STEP_SPLIT STEP_SPLIT STEP_SPLIT STEP_SPLIT STEP_SPLIT STEP_SPLIT STEP_SPLIT STEP_SPLIT STEP_SPLIT STEP_SPLIT

uint32_t workload_run(void) {
    uint32_t acc = 1;
#if LOOP_BLOCKS == 1
    for (uint32_t i = 0; i < 200000000u; ++i) {
        STEP
    }
#elif LOOP_BLOCKS == 40
    for (uint32_t i = 0; i < 5000000u; ++i) {
        TEN TEN TEN TEN
    }
#else
#error LOOP_BLOCKS is 1 or 40
#endif
    return acc;
}
