/* Start-up of a test image. The board enters the image at 0x40000000 with
   interrupts off; this sets the stack and $gp, clears .bss, runs the C/C++
   initialisers, calls main and passes its result to exit.
   Written with noreorder: every delay slot is spelled out, and no
   instruction reads the register loaded by the one before it (MIPS I). */
    .set noreorder
    .set nomips16

    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    li      $sp, 0x7FFFEFF0
    la      $gp, _gp
    /* The linker script word-aligns both ends of .bss. */
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  jal     __libc_init_array
    nop
    move    $a0, $zero          /* argc */
    jal     main
    move    $a1, $zero          /* argv */
    jal     exit
    move    $a0, $v0
    .size _start, . - _start

/* The end of a test image: interrupts off and a jump to itself, which the
   emulator reports as a halt. The exit status stays in $a0. */
    .text
    .globl _exit
    .type _exit, @function
_exit:
    mtc0    $zero, $12          /* Status: IEc = 0, all interrupt masks off */
1:  j       1b
    nop
    .size _exit, . - _exit

/* newlib's __libc_init_array and __libc_fini_array call these; the
   initialisers themselves are in .init_array. */
    .section .init, "ax", @progbits
    .globl _init
    .type _init, @function
_init:
    jr      $ra
    nop
    .size _init, . - _init

    .section .fini, "ax", @progbits
    .globl _fini
    .type _fini, @function
_fini:
    jr      $ra
    nop
    .size _fini, . - _fini

/* Identifies this image to __cxa_atexit when a static object registers
   its destructor. */
    .data
    .globl __dso_handle
    .type __dso_handle, @object
    .size __dso_handle, 4
    .align 2
__dso_handle:
    .word   __dso_handle
