// The benchmark on gxemul's testmips machine: its console takes a byte store.
#include "workload.h"

#define GXEMUL_CONSOLE (*(volatile uint8_t*)0xB0000000u)

void gxemul_main(void);

void console_putc(char c) { GXEMUL_CONSOLE = (uint8_t)c; }

void gxemul_main(void) { report_hex("checksum", workload_run()); }
