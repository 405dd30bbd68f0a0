/* Test image of the C runtime as application code meets it, on the real
 * start-up and library: an application whose globals share their names
 * with the library's private state, the full formatted I/O, nested
 * functions called through a pointer (trampolines and _flush_cache), and
 * (atomic_probe.cpp) the atomic operations. The host tests call the probes
 * by symbol from clib_test_idle. Plain C: nested functions are GNU C's. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libsys.h"

/* The application's own globals, spelt like state the library keeps for
 * itself: they link, and they stay the application's. */
int mode = 1;
int extended = 2;
int nextrelease = 3;
char* heap_end = (char*)0x12345678;

char g_out[256]; /* formatted text */
char g_text[128]; /* host-written format and input text */
int64_t g_scanned; /* what a scan stored, widened */

__attribute__((noinline)) void clib_test_idle(void) {
    for (;;) {}
}

/* A keyboard record whose registers are two words of RAM: a byte always
 * waits, and the decoder reads whatever `data` holds. */
static volatile uint32_t g_key_stat = PS2_RX_READY;
static volatile uint32_t g_key_data;

static int decode(uint32_t code) {
    ps2_port keyboard = {PS2_KEYBOARD, &g_key_stat, &g_key_data};
    g_key_data = code;
    return con_readchar(&keyboard);
}

int main(void) {
    /* The library's heap, its keyboard decoder and its break are its own. */
    char* block = malloc(100);
    int shift = decode(0x12); /* left Shift down: no character */
    int key = decode(0x1C); /* a, with Shift: 'A' */
    printf("clib test: mode %d extended %d nextrelease %d heap_end %p\n", mode, extended, nextrelease, (void*)heap_end);
    printf("block %s, keys %d %c\n", block != NULL && block >= _end ? "above _end" : "wrong", shift, key);
    fflush(stdout);
    clib_test_idle();
    return 0;
}

/* ---- formatted I/O: one value of each kind, into g_out ------------------ */
int format_int(const char* fmt, int v) { return snprintf(g_out, sizeof g_out, fmt, v); }

static long long join(uint32_t hi, uint32_t lo) { return (long long)(((uint64_t)hi << 32) | lo); }

int format_long_long(const char* fmt, uint32_t hi, uint32_t lo) {
    return snprintf(g_out, sizeof g_out, fmt, join(hi, lo));
}

int format_intmax(const char* fmt, uint32_t hi, uint32_t lo) {
    return snprintf(g_out, sizeof g_out, fmt, (intmax_t)join(hi, lo));
}

int format_size(const char* fmt, uint32_t v) { return snprintf(g_out, sizeof g_out, fmt, (size_t)v); }

int format_ptrdiff(const char* fmt, int32_t v) { return snprintf(g_out, sizeof g_out, fmt, (ptrdiff_t)v); }

int format_double(const char* fmt, uint32_t hi, uint32_t lo) {
    uint64_t bits = ((uint64_t)hi << 32) | lo;
    double d;
    memcpy(&d, &bits, sizeof d);
    return snprintf(g_out, sizeof g_out, fmt, d);
}

int format_string(const char* fmt, const char* s) { return snprintf(g_out, sizeof g_out, fmt, s); }

/* printf on stdout, through the console. */
void print_long_long(const char* fmt, uint32_t hi, uint32_t lo) {
    printf(fmt, join(hi, lo));
    fflush(stdout);
}

/* sscanf of g_text with one conversion into an object of the given kind:
 * 0 signed char (%hhd), 1 long long (%lld, %llx), 2 intmax_t (%jd),
 * 3 size_t (%zu). Returns sscanf's count; the value goes to g_scanned. */
int scan_one(const char* fmt, int kind) {
    int n = 0;
    g_scanned = -1;
    switch (kind) {
        case 0: {
            signed char v = 0;
            n = sscanf(g_text, fmt, &v);
            g_scanned = v;
            break;
        }
        case 1: {
            long long v = 0;
            n = sscanf(g_text, fmt, &v);
            g_scanned = v;
            break;
        }
        case 2: {
            intmax_t v = 0;
            n = sscanf(g_text, fmt, &v);
            g_scanned = v;
            break;
        }
        case 3: {
            size_t v = 0;
            n = sscanf(g_text, fmt, &v);
            g_scanned = (int64_t)v;
            break;
        }
        default: break;
    }
    return n;
}

/* ---- a nested function called through a pointer ------------------------- */
static __attribute__((noinline)) int apply_twice(int (*f)(int), int v) { return f(f(v)); }

/* add_base reads `base` from nested_probe's frame, so taking its address
 * builds a trampoline on the stack: 1 + 2 * base. */
int nested_probe(int base) {
    int add_base(int v) { return v + base; }
    return apply_twice(add_base, 1);
}
