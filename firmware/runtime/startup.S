// Reset entry, start-up, the exception vector stub and the exception entry.
//
// Hand-scheduled for the R3000: .set noreorder throughout, every branch
// delay slot is written out, and no instruction reads a register loaded
// (lw, mfc0) by the instruction just before it.
#include "xcpt_layout.h"

#define CP0_BADVADDR $8
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_EPC      $14

#define F(n) XCPT_FRAME_REG(n)

    .set noreorder
    .set noat

// ---- 0x40000000: the image's first word ----------------------------------
// The other names of the entry are weak: nothing refers to them, so an
// application may use one of them for its own function.
    .section .start, "ax", @progbits
    .globl _start
    .weak entry, _entry, __entry, start
    .type _start, @function
_start:
entry:
_entry:
__entry:
start:
    j       init
    nop
    .size _start, . - _start

// ---- 0x400000C0: the C runtime's initialisation --------------------------
// Runs the static constructors, if any object brought some.
    .section .init, "ax", @progbits
    .globl _init
    .type _init, @function
_init:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    sw      $s0, 16($sp)
    lui     $s0, %hi(__init_array_start)
    addiu   $s0, $s0, %lo(__init_array_start)
1:  lui     $t0, %hi(__init_array_end)
    addiu   $t0, $t0, %lo(__init_array_end)
    sltu    $t1, $s0, $t0
    beq     $t1, $zero, 2f
    nop
    lw      $t9, 0($s0)
    addiu   $s0, $s0, 4
    jalr    $t9
    nop
    b       1b
    nop
2:  lw      $ra, 20($sp)
    lw      $s0, 16($sp)
    jr      $ra
    addiu   $sp, $sp, 24
    .size _init, . - _init

// ---- Start of .text: init, _terminate, the stub, the exception entry -----
    .section .boot.text, "ax", @progbits

    .globl init
    .type init, @function
init:
    lui     $sp, %hi(stack_ptr)
    addiu   $sp, $sp, %lo(stack_ptr)
    lui     $gp, %hi(_gp)
    addiu   $gp, $gp, %lo(_gp)

    // Zero-initialised data: one word at a time from _fbss up to _end.
    lui     $t0, %hi(_fbss)
    addiu   $t0, $t0, %lo(_fbss)
    lui     $t1, %hi(_end)
    addiu   $t1, $t1, %lo(_end)
1:  sltu    $t2, $t0, $t1
    beq     $t2, $zero, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:
    // The vector stub goes to the exception address; nothing else is
    // written there, and no cache operation follows.
    lui     $t0, %hi(_exc_vect_copy_start)
    addiu   $t0, $t0, %lo(_exc_vect_copy_start)
    lui     $t1, %hi(_exc_vect_copy_end)
    addiu   $t1, $t1, %lo(_exc_vect_copy_end)
    lui     $t2, %hi(_exc_vect_start)
    addiu   $t2, $t2, %lo(_exc_vect_start)
3:  sltu    $t3, $t0, $t1
    beq     $t3, $zero, 4f
    nop
    lw      $t4, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t4, 0($t2)
    b       3b
    addiu   $t2, $t2, 4
4:
    jal     _init
    nop
    jal     libsys_init
    nop

    // Interrupts on, and KUc set: an OR of 3 into Status, nothing else.
    mfc0    $t0, CP0_STATUS
    nop
    ori     $t0, $t0, 3
    mtc0    $t0, CP0_STATUS

    li      $a0, 1
    lui     $a1, %hi(argv)
    jal     main
    addiu   $a1, $a1, %lo(argv)
    .size init, . - init

    .globl _terminate
    .type _terminate, @function
_terminate:
    jal     exit
    move    $a0, $v0
1:  b       1b          // exit ends in _exit and never comes back
    nop
    .size _terminate, . - _terminate

// The four words copied to the exception address. They reach
// _xcpt_handler by its full address and change k0 only.
    .globl _exc_vect_copy_start, _exc_vect_copy_end
_exc_vect_copy_start:
    lui     $k0, %hi(_xcpt_handler)
    addiu   $k0, $k0, %lo(_xcpt_handler)
    jr      $k0
    nop
_exc_vect_copy_end:

// Every exception: build the frame (sp - 0x8000) & ~7, call _xcpt_deliver,
// reload everything from the frame and resume at its epc.
    .globl _xcpt_handler
    .type _xcpt_handler, @function
_xcpt_handler:
    addiu   $k1, $sp, -XCPT_STACK_GAP
    srl     $k1, $k1, 3
    sll     $k1, $k1, 3
    sw      $1, F(1)($k1)
    sw      $2, F(2)($k1)
    sw      $3, F(3)($k1)
    sw      $4, F(4)($k1)
    sw      $5, F(5)($k1)
    sw      $6, F(6)($k1)
    sw      $7, F(7)($k1)
    sw      $29, F(29)($k1)
    sw      $31, F(31)($k1)
    mfc0    $a0, CP0_CAUSE
    mfc0    $a1, CP0_STATUS
    mfc0    $a2, CP0_BADVADDR
    mfc0    $a3, CP0_EPC
    move    $sp, $k1
    sw      $zero, F(26)($sp)
    sw      $zero, F(27)($sp)
    sw      $a0, XCPT_FRAME_CR($sp)
    sw      $a1, XCPT_FRAME_SR($sp)
    sw      $a2, XCPT_FRAME_BADADDR($sp)
    sw      $a3, XCPT_FRAME_EPC($sp)
    mfhi    $v0
    mflo    $v1
    sw      $v0, XCPT_FRAME_MDHI($sp)
    sw      $v1, XCPT_FRAME_MDLO($sp)
    sw      $zero, F(0)($sp)
    sw      $8, F(8)($sp)
    sw      $9, F(9)($sp)
    sw      $10, F(10)($sp)
    sw      $11, F(11)($sp)
    sw      $12, F(12)($sp)
    sw      $13, F(13)($sp)
    sw      $14, F(14)($sp)
    sw      $15, F(15)($sp)
    sw      $16, F(16)($sp)
    sw      $17, F(17)($sp)
    sw      $18, F(18)($sp)
    sw      $19, F(19)($sp)
    sw      $20, F(20)($sp)
    sw      $21, F(21)($sp)
    sw      $22, F(22)($sp)
    sw      $23, F(23)($sp)
    sw      $24, F(24)($sp)
    sw      $25, F(25)($sp)
    sw      $28, F(28)($sp)
    sw      $30, F(30)($sp)
    move    $a0, $sp
    addiu   $sp, $sp, -16
    move    $ra, $zero
    .size _xcpt_handler, . - _xcpt_handler

    .globl _xcpt_call
    .type _xcpt_call, @function
_xcpt_call:
    addiu   $sp, $sp, -24
    jal     _xcpt_deliver
    nop
    addiu   $sp, $sp, 24

    // Restore: the frame is at sp + 16; at carries it and is reloaded last.
    addiu   $1, $sp, 16
    lw      $8, F(8)($1)
    lw      $9, F(9)($1)
    lw      $10, F(10)($1)
    lw      $11, F(11)($1)
    lw      $12, F(12)($1)
    lw      $13, F(13)($1)
    lw      $14, F(14)($1)
    lw      $15, F(15)($1)
    lw      $16, F(16)($1)
    lw      $17, F(17)($1)
    lw      $18, F(18)($1)
    lw      $19, F(19)($1)
    lw      $20, F(20)($1)
    lw      $21, F(21)($1)
    lw      $22, F(22)($1)
    lw      $23, F(23)($1)
    lw      $24, F(24)($1)
    lw      $25, F(25)($1)
    lw      $28, F(28)($1)
    lw      $30, F(30)($1)
    lw      $2, XCPT_FRAME_MDHI($1)
    lw      $3, XCPT_FRAME_MDLO($1)
    mthi    $2
    mtlo    $3
    lw      $4, F(4)($1)
    lw      $5, F(5)($1)
    lw      $6, F(6)($1)
    lw      $7, F(7)($1)
    lw      $31, F(31)($1)
    lw      $k0, XCPT_FRAME_SR($1)
    nop
    mtc0    $k0, CP0_STATUS
    lw      $3, F(3)($1)
    lw      $2, F(2)($1)
    lw      $29, F(29)($1)
    lw      $k1, XCPT_FRAME_EPC($1)
    lw      $1, F(1)($1)
    jr      $k1
    rfe
    .size _xcpt_call, . - _xcpt_call

// ---- Initialised data: the argument vector main receives -----------------
    .section .data.argv, "aw", @progbits
    .globl argv0, argv
    .type argv0, @object
argv0:
    .asciz  "\"This-MIPS-program\""
    .size argv0, . - argv0
    .balign 4
    .type argv, @object
argv:
    .word   argv0
    .size argv, . - argv

// ---- 0x40000080: the exception address, zero until start-up ---------------
    .section .exc_vector, "ax", @progbits
    .space  64
