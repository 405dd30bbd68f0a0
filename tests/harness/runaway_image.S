# Jumps through a register into RAM the image never loaded, where every
# word is zero, and runs on through it.
    .set noreorder
    .set nomacro
    .text
    .globl _start
_start:
    lui     $t0, 0x4100
    jr      $t0
    nop
