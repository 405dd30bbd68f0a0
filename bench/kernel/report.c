// Console report lines, written with nothing but console_putc so that no
// C library is needed on any platform.
#include "workload.h"

static void put_string(const char* s) {
    while (*s) console_putc(*s++);
}

void report_hex(const char* label, uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    put_string(label);
    put_string(" 0x");
    for (int shift = 28; shift >= 0; shift -= 4) console_putc(digits[(value >> shift) & 0xf]);
    console_putc('\n');
}

void report_decimal(const char* label, uint32_t value) {
    char text[11];
    int n = 0;
    do {
        text[n++] = (char)('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    put_string(label);
    console_putc(' ');
    while (n > 0) console_putc(text[--n]);
    console_putc('\n');
}
