// The benchmark's workload and its report, shared by every platform build.
#pragma once
#include <stdint.h>

// Runs the integer mix (about a billion MIPS I instructions) and returns a
// checksum over everything it computed.
uint32_t workload_run(void);

// Each platform provides its console output.
void console_putc(char c);

// "label 0x0123abcd\n" on the console.
void report_hex(const char* label, uint32_t value);
// "label 1234\n" on the console.
void report_decimal(const char* label, uint32_t value);
