# Echoes UART 0 input to UART 0 and UART 1 until it reads 'q', then halts.
    .set noreorder
    .set nomacro
    .text
    .globl _start
_start:
    lui     $s0, 0xA001
poll:
    lw      $t1, 4($s0)
    nop
    andi    $t1, $t1, 0x10
    beq     $t1, $zero, poll
    nop
    lw      $t0, 0($s0)
    li      $t2, 'q'
    beq     $t0, $t2, done
    nop
wait:
    lw      $t1, 4($s0)
    lw      $t3, 0x104($s0)
    andi    $t1, $t1, 1
    andi    $t3, $t3, 1
    or      $t1, $t1, $t3
    bne     $t1, $zero, wait
    nop
    sw      $t0, 0($s0)
    sw      $t0, 0x100($s0)
    j       poll
    nop
    .globl  done
done:
    j       done
    nop
