# Start-up of the benchmark image for gxemul's testmips machine (linked in
# kseg0). Its console device sits at physical 0x10000000, seen through kseg1.
        .set    noreorder
        .set    noat
        .include "clear_bss.inc"

        .section .text.entry, "ax", @progbits
        .globl  _start
_start:
        lui     $sp, 0x8040             # 4 MiB into RAM; the machine has more
        clear_bss
        jal     gxemul_main
        nop
        lui     $t0, 0xb000
        sb      $zero, 0x10($t0)        # the console's halt register ends the run
1:      b       1b
        nop
