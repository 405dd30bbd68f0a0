# A jump to a misaligned address: the address error stops the debugger with
# SIGSEGV at the exception vector; then the debugger kills the run.
set pagination off
set confirm off
break main
continue
set var $pc = 0x40000002
continue
print/x $epc
print/x $badvaddr
print $pc == (char *)0x40000080
kill
