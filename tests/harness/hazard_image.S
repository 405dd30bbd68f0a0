# Reads a loaded register in its load delay slot: unsafe on an R3000.
    .set noreorder
    .set nomacro
    .text
    .globl _start
_start:
    lw      $t0, 0($sp)
    .globl  too_early
too_early:
    addu    $t1, $t0, $t0
done:
    j       done
    nop
