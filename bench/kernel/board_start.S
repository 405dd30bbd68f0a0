# Start-up and exception entry of the benchmark image for our board.
# The image is entered at 0x40000000; every exception enters at 0x40000080.
        .set    noreorder
        .set    noat
        .include "clear_bss.inc"

        .section .text.entry, "ax", @progbits
        .globl  _start
_start:
        lui     $sp, 0x7fff
        ori     $sp, $sp, 0xeff0
        clear_bss
        jal     board_main
        nop
        .globl  bench_halt
bench_halt:
        b       bench_halt
        nop

#ifndef AC97_OUTPUT
# The only exception the benchmark expects is the timer interrupt. The handler
# touches k0 and k1 alone, which compiled code never uses, so it saves nothing.
        .org    0x80
exception_vector:
        mfc0    $k0, $13                # Cause
        nop                             # mfc0 result arrives one instruction late
        andi    $k0, $k0, 0x7c          # ExcCode
        bnez    $k0, not_an_interrupt
        lui     $k0, 0xa000             # device base (harmless if the branch is taken)
        ori     $k1, $zero, 1
        sw      $k1, 0x1c($k0)          # ack the interval timer: drops line 7
        lui     $k0, %hi(timer_ticks)
        lw      $k1, %lo(timer_ticks)($k0)
        nop                             # load delay
        addiu   $k1, $k1, 1
        sw      $k1, %lo(timer_ticks)($k0)
        mfc0    $k0, $14                # EPC
        nop
        jr      $k0
        rfe                             # pops the KU/IE stack in the jump's delay slot
#else
# The AC'97 output stream's interrupt, once per output word (96000 a second
# at 48 kHz): one load of the sample word and one store to the output
# register, which is the service that drops the request.
        .org    0x80
exception_vector:
        mfc0    $k0, $13                # Cause
        nop
        andi    $k0, $k0, 0x7c          # ExcCode
        bnez    $k0, not_an_interrupt
        lui     $k0, %hi(ac97_sample)
        lw      $k1, %lo(ac97_sample)($k0)
        lui     $k0, 0xa004             # the AC'97 controller
        sw      $k1, 0x800($k0)         # the next output word
        mfc0    $k0, $14                # EPC
        nop
        jr      $k0
        rfe
#endif
not_an_interrupt:
        j       board_unexpected_exception
        nop
