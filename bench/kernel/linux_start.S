# Start-up of the benchmark as a static Linux program for qemu-mips: the
# kernel has set up the stack; the program's status goes to exit().
        .set    noreorder
        .text
        .globl  _start
_start:
        jal     linux_main
        nop
        move    $a0, $v0
        li      $v0, 4001               # exit
        syscall
