// A branch whose delay slot does visible work, for stepping across it: the
// slot's addiu runs whether or not the branch is taken.
    .set noreorder
    .text
    .globl branch_probe
    .type branch_probe, @function
branch_probe:               // v0 = a0 + 5, plus 1 when a0 is not zero
    beq     $a0, $zero, 1f
    addiu   $v0, $a0, 5
    addiu   $v0, $v0, 1
1:  jr      $ra
    nop
    .size branch_probe, . - branch_probe
