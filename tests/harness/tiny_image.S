# A small image for the harness tests: a start routine that calls a function
# and halts, a function with a stack frame, and a string.
    .set noreorder
    .set nomacro
    .text
    .globl _start
_start:
    li      $a0, 1
    li      $a1, 2
    li      $a2, 3
    jal     add4
    li      $a3, 4
    lui     $t0, %hi(result)
    sw      $v0, %lo(result)($t0)
    .globl  finished
finished:
    j       finished
    nop

# v0 = a0 + a1 + a2 + a3, through a frame on the stack.
    .globl  add4
    .type   add4, @function
add4:
    addiu   $sp, $sp, -8
    sw      $a0, 0($sp)
    sw      $a1, 4($sp)
    lw      $t0, 0($sp)
    lw      $t1, 4($sp)
    addu    $v0, $a2, $a3
    addu    $v0, $v0, $t0
    addu    $v0, $v0, $t1
    li      $t2, 0x5A5A
    jr      $ra
    addiu   $sp, $sp, 8
    .size   add4, . - add4

    .data
    .globl  message
    .type   message, @object
message:
    .asciz  "tiny image"
    .size   message, . - message
    .align  2
    .globl  result
result:
    .word   0

# Local names as a C++ compiler writes those of internal linkage: a static
# `counter`, `flags` in an anonymous namespace, a static `result` beside the
# global one, and a static `twin` beside a local label of that name.
_ZL7counter:
    .word   7
_ZN12_GLOBAL__N_15flagsE:
    .word   5
_ZL6result:
    .word   99
_ZL4twin:
    .word   1
twin:
    .word   2

    .bss
    .globl  scratch
    .type   scratch, @object
scratch:
    .space  64
    .size   scratch, . - scratch
