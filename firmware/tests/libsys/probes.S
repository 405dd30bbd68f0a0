// Hand-written probes the host tests call by symbol: a raw system call,
// faulting instructions, and a register check across an interrupt.
    .set noreorder
    .set noat
    .text

#define LEAF(name) .globl name; .type name, @function; .balign 4; name:
#define END(name) .size name, . - name

// do_syscall(code, a0, a1): v0 = code, then syscall; returns v0.
LEAF(do_syscall)
    move    $v0, $a0
    move    $a0, $a1
    move    $a1, $a2
    .globl do_syscall_insn
do_syscall_insn:
    syscall
    jr      $ra
    nop
END(do_syscall)

// A word load from a0 (unaligned when the host passes it so).
LEAF(fault_load)
    .globl fault_load_insn
fault_load_insn:
    lw      $v0, 0($a0)
    jr      $ra
    nop
END(fault_load)

LEAF(fault_break)
    .globl fault_break_insn
fault_break_insn:
    break
    jr      $ra
    nop
END(fault_break)

// The load from a0 sits in the delay slot of a taken branch.
LEAF(fault_delay_slot)
    .globl fault_delay_slot_branch
fault_delay_slot_branch:
    beq     $zero, $zero, 1f
    lw      $v0, 0($a0)
1:  jr      $ra
    nop
END(fault_delay_slot)

// Calls the function whose address is in a0: a null pointer, or an address
// that is no instruction's. The fetch from a0 is what faults.
LEAF(fault_call)
    jalr    $a0
    nop
    .globl fault_call_return
fault_call_return:
    jr      $ra
    nop
END(fault_call)

// Loads a known value into every register the exception entry restores
// (all but zero, k0, k1 and sp) and into HI and LO, spins until an interrupt
// handler moves the frame's epc past irq_spin_loop, then stores every
// register to g_regs_after (index n = register n, 32 = HI, 33 = LO).
// Register n holds 0xC0DE0000 | n << 8 | n; HI 0x48484848, LO 0x4C4C4C4C.
#define PATTERN(n) lui $n, 0xC0DE; ori $n, $n, (((n) << 8) | (n))
#define SAVE(n) sw $n, 4 * (n)($k0)

LEAF(irq_spin_registers)
    lui     $t0, %hi(g_probe_saved)
    addiu   $t0, $t0, %lo(g_probe_saved)
    sw      $16, 0($t0)
    sw      $17, 4($t0)
    sw      $18, 8($t0)
    sw      $19, 12($t0)
    sw      $20, 16($t0)
    sw      $21, 20($t0)
    sw      $22, 24($t0)
    sw      $23, 28($t0)
    sw      $28, 32($t0)
    sw      $29, 36($t0)
    sw      $30, 40($t0)
    sw      $31, 44($t0)
    lui     $t1, %hi(g_spin_sp)
    sw      $29, %lo(g_spin_sp)($t1)
    lui     $t0, 0x4848
    ori     $t0, $t0, 0x4848
    mthi    $t0
    lui     $t0, 0x4C4C
    ori     $t0, $t0, 0x4C4C
    mtlo    $t0
    PATTERN(1);  PATTERN(2);  PATTERN(3);  PATTERN(4);  PATTERN(5)
    PATTERN(6);  PATTERN(7);  PATTERN(8);  PATTERN(9);  PATTERN(10)
    PATTERN(11); PATTERN(12); PATTERN(13); PATTERN(14); PATTERN(15)
    PATTERN(16); PATTERN(17); PATTERN(18); PATTERN(19); PATTERN(20)
    PATTERN(21); PATTERN(22); PATTERN(23); PATTERN(24); PATTERN(25)
    PATTERN(28); PATTERN(30); PATTERN(31)
    .globl irq_spin_loop
irq_spin_loop:
    b       irq_spin_loop
    nop
    lui     $k0, %hi(g_regs_after)
    addiu   $k0, $k0, %lo(g_regs_after)
    SAVE(1);  SAVE(2);  SAVE(3);  SAVE(4);  SAVE(5);  SAVE(6);  SAVE(7)
    SAVE(8);  SAVE(9);  SAVE(10); SAVE(11); SAVE(12); SAVE(13); SAVE(14)
    SAVE(15); SAVE(16); SAVE(17); SAVE(18); SAVE(19); SAVE(20); SAVE(21)
    SAVE(22); SAVE(23); SAVE(24); SAVE(25); SAVE(28); SAVE(29); SAVE(30)
    SAVE(31)
    mfhi    $k1
    sw      $k1, 128($k0)
    mflo    $k1
    sw      $k1, 132($k0)
    lui     $k0, %hi(g_probe_saved)
    addiu   $k0, $k0, %lo(g_probe_saved)
    lw      $31, 44($k0)
    lw      $16, 0($k0)
    lw      $17, 4($k0)
    lw      $18, 8($k0)
    lw      $19, 12($k0)
    lw      $20, 16($k0)
    lw      $21, 20($k0)
    lw      $22, 24($k0)
    lw      $23, 28($k0)
    lw      $28, 32($k0)
    lw      $29, 36($k0)
    lw      $30, 40($k0)
    jr      $ra
    nop
END(irq_spin_registers)
