# Start-up of the benchmark image for gxemul's testmips machine (linked in
# kseg0). Its console device sits at physical 0x10000000, seen through kseg1.
        .set    noreorder
        .set    noat

        .section .text.entry, "ax", @progbits
        .globl  _start
_start:
        lui     $sp, 0x8040             # 4 MiB into RAM; the machine has more
        lui     $t0, %hi(__bss_start)
        addiu   $t0, $t0, %lo(__bss_start)
        lui     $t1, %hi(__bss_end)
        addiu   $t1, $t1, %lo(__bss_end)
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     gxemul_main
        nop
        lui     $t0, 0xb000
        sb      $zero, 0x10($t0)        # the console's halt register ends the run
3:      b       3b
        nop
