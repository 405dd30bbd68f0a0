# Waits for console input with the interval timer interrupting at 50 Hz, as
# an application's menu does: bytes from UART 0 are taken silently, except
# that a '.' is sent back. Built with SHOW_CLOCK it also prints the clock's
# seconds (one digit and a line end) each time they change.
    .set noreorder
    .set nomacro
    .text
    .globl _start
_start:
    j       main
    nop

# The timer's interrupt: acknowledge, count, return.
    .org    0x80
    .globl  tick
tick:
    lui     $k0, 0xA000
    ori     $k1, $zero, 1
    sw      $k1, 0x1C($k0)                 # timer flag: cleared
    lui     $k0, %hi(ticks)
    lw      $k1, %lo(ticks)($k0)
    nop
    addiu   $k1, $k1, 1
    sw      $k1, %lo(ticks)($k0)
    mfc0    $k0, $14                       # EPC
    nop
    jr      $k0
    rfe

main:
    lui     $s0, 0xA001                    # UART 0
    lui     $s1, 0xA000                    # clock at +0x08, timer at +0x18
    lui     $t0, %hi(1000000)              # 50 Hz of the timer's 50 MHz
    ori     $t0, $t0, %lo(1000000)
    sw      $t0, 0x30($s1)                 # timer period
    ori     $t0, $zero, 3
    sw      $t0, 0x18($s1)                 # timer control: run, interrupt
    ori     $t0, $zero, 0x8001             # IM7 and IEc
    mtc0    $t0, $12
    move    $s2, $zero                     # the seconds shown last
    .globl  poll
poll:
    lw      $t1, 4($s0)
    nop
    andi    $t1, $t1, 0x10
    bne     $t1, $zero, take
    nop
#ifdef SHOW_CLOCK
    lw      $t1, 0xC($s1)                  # the clock's seconds
    nop
    beq     $t1, $s2, poll
    nop
    move    $s2, $t1
    jal     send
    addiu   $a0, $t1, '0'
    jal     send
    ori     $a0, $zero, '\n'
#endif
    j       poll
    nop
take:
    lw      $a0, 0($s0)
    ori     $t2, $zero, '.'
    bne     $a0, $t2, poll
    nop
    jal     send
    nop
    j       poll
    nop

# Sends $a0 on UART 0 once the transmitter is free.
send:
    lw      $t3, 4($s0)
    nop
    andi    $t3, $t3, 1
    bne     $t3, $zero, send
    nop
    jr      $ra
    sw      $a0, 0($s0)

    .data
    .globl  ticks
ticks:
    .word   0
