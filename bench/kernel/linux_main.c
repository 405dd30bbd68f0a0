// The benchmark as a Linux program: output collects in a buffer and leaves in
// one write() at the end, through raw o32 system calls (no C library).
#include "workload.h"

enum { kSysWrite = 4004, kOutputSize = 256 };

static char output[kOutputSize];
static unsigned output_length;

int linux_main(void);

void console_putc(char c) {
    if (output_length < kOutputSize) output[output_length++] = c;
}

static void write_output(void) {
    register long v0 __asm__("$2") = kSysWrite;
    register long a0 __asm__("$4") = 1;
    register long a1 __asm__("$5") = (long)output;
    register long a2 __asm__("$6") = (long)output_length;
    register long a3 __asm__("$7");
    __asm__ volatile("syscall"
                     : "+r"(v0), "=r"(a3)
                     : "r"(a0), "r"(a1), "r"(a2)
                     : "memory", "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi",
                       "lo");
}

int linux_main(void) {
    report_hex("checksum", workload_run());
    write_output();
    return 0;
}
