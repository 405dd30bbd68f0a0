// Coprocessor-0 accessors and this processor's cache functions.
//
// A move from CP0 has a load delay: each read puts its mfc0 ahead of the
// return jump so the value is ready when the caller uses it. The cache
// functions 0x20-0x23 and LWC0/SWC0 have no mnemonic the assembler would
// encode with their MIPS I meaning, so they are written as words.

#define CP0_STATUS  $12
#define CP0_CAUSE   $13
#define CP0_PRID    $15
#define CP0_TR      $31

// COP0 with the CO bit and the function number.
#define ICACHE_ALL  .word 0x42000020
#define ICACHE_LINE .word 0x42000021
#define DCACHE_ALL  .word 0x42000022
#define DCACHE_LINE .word 0x42000023
// swc0 $31, 0($a0) / lwc0 $31, 0($a0): opcode 0x38 / 0x30, base 4, rt 31.
#define SWC0_TR_A0  .word 0xE09F0000
#define LWC0_TR_A0  .word 0xC09F0000

    .set noreorder
    .text

#define LEAF(name) .globl name; .type name, @function; .balign 4; name:
#define END(name) .size name, . - name

LEAF(CP0_SR_read)
    mfc0    $v0, CP0_STATUS
    jr      $ra
    nop
END(CP0_SR_read)

LEAF(CP0_SR_write)
    mtc0    $a0, CP0_STATUS
    jr      $ra
    nop
END(CP0_SR_write)

LEAF(CP0_CR_read)
    mfc0    $v0, CP0_CAUSE
    jr      $ra
    nop
END(CP0_CR_read)

LEAF(CP0_CR_write)
    mtc0    $a0, CP0_CAUSE
    jr      $ra
    nop
END(CP0_CR_write)

LEAF(CP0_PRID_read)
    mfc0    $v0, CP0_PRID
    jr      $ra
    nop
END(CP0_PRID_read)

LEAF(CP0_TR_read)
    mfc0    $v0, CP0_TR
    jr      $ra
    nop
END(CP0_TR_read)

LEAF(CP0_TR_write)
    mtc0    $a0, CP0_TR
    jr      $ra
    nop
END(CP0_TR_write)

LEAF(CP0_TR_write_ptr)
    SWC0_TR_A0
    jr      $ra
    nop
END(CP0_TR_write_ptr)

// The no-op keeps the return jump out of the coprocessor load's delay slot.
LEAF(CP0_TR_read_ptr)
    LWC0_TR_A0
    nop
    jr      $ra
    nop
END(CP0_TR_read_ptr)

LEAF(ICACHE_invalidate_all)
    jr      $ra
    ICACHE_ALL
END(ICACHE_invalidate_all)

// Two instructions separate the write of TR from the cache function that
// reads it.
LEAF(ICACHE_invalidate_at)
    mtc0    $a0, CP0_TR
    nop
    jr      $ra
    ICACHE_LINE
END(ICACHE_invalidate_at)

LEAF(DCACHE_invalidate_all)
    jr      $ra
    DCACHE_ALL
END(DCACHE_invalidate_all)

LEAF(DCACHE_invalidate_at)
    mtc0    $a0, CP0_TR
    nop
    jr      $ra
    DCACHE_LINE
END(DCACHE_invalidate_at)
