# Faults with no handler in place: the exception address holds a jump to
# itself, so the board halts there. Built once per FAULT:
#   1 a word load from an odd address (AdEL, BadVAddr set)
#   2 a word load from a hole in the device map (DBE)
#   3 a store to an odd address in a branch delay slot (AdES)
#   4 no fault: interrupts on (IEc and the two software mask bits), but
#     neither software interrupt raised
    .set noreorder
    .set nomacro
    .text
    .globl  _start
    .type   _start, @function
_start:
    li      $t0, 3
    lui     $t1, 0xA000
#if FAULT == 1
    lw      $t2, 0($t0)
#elif FAULT == 2
    lw      $t2, 0x10($t1)
#elif FAULT == 3
    b       idle
    sw      $t2, 0($t0)
#elif FAULT == 4
    li      $t2, 0x0301
    mtc0    $t2, $12
#endif
idle:
    b       idle
    nop
    .size   _start, . - _start

    .org    0x80
    .globl  no_handler
    .type   no_handler, @function
no_handler:
    b       no_handler
    nop
    .size   no_handler, . - no_handler
