# A debugging session on the gdb_target image; gdb_session.sh checks the
# transcript for what each step must show.
set pagination off
set confirm off
break main
continue
info registers
x/8xw &g_table
break scale
continue
finish
delete
break branch_probe
continue
# beq to 1f (a0 is 0) with an addiu in its delay slot: one stepi runs both
stepi
print $pc == (char *)branch_probe + 12
print $v0
# jr $ra with its nop: back in main
stepi
delete
watch g_ticks
continue
continue
delete
set var g_limit = 5
continue
