// The board support library's interface to the application: exceptions and
// interrupts, the system-call service, processor control, diagnostic output,
// the console and its devices (UARTs, text screen, PS/2 ports and the
// keyboard decoder), GPIO, and the board's register symbols. The C
// library's own system calls (read, write, sbrk, _exit, times, sleep, ...)
// keep the prototypes of the C library's headers.
#ifndef LIBSYS_H
#define LIBSYS_H

#include <stddef.h>
#include <stdint.h>

#include "board.h"
#include "xcpt_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Image layout (the linker script defines these) ----------------------
extern char stack_ptr[];  // initial stack pointer, 0x7FFFEFF0
extern char _end[];  // end of the zero-initialised data: the heap starts here
extern char _fbss[];
extern char _gp[];
extern const char argv0[];
extern const char* argv[];

void libsys_init(void);

// ---- Exceptions ----------------------------------------------------------
// The register frame of an exception: what a handler writes here is what the
// interrupted code resumes with.
typedef struct xcpt_frame {
    uint32_t sr;  // Status as the exception left it (KU/IE stack pushed)
    uint32_t cr;  // Cause
    uint32_t epc;  // resume address
    uint32_t badaddr;  // BadVAddr
    uint32_t reg[32];  // general registers; 0, k0 and k1 saved as zero
    uint32_t mdlo;  // LO
    uint32_t mdhi;  // HI
} xcpt_frame;

#define XCPT_UNHANDLED ((int)0x80000000)

typedef int (*xcpt_handler_t)(xcpt_frame* frame);
typedef void (*irq_handler_t)(xcpt_frame* frame);

extern const char* const _xcpt_code_str[32];

void xcpt_register(unsigned code, xcpt_handler_t handler);
int _xcpt_dispatch(xcpt_frame* frame);
int _xcpt_deliver(xcpt_frame* frame);

// ---- Interrupt lines 0 to 7 ----------------------------------------------
void interrupt_register(unsigned line, irq_handler_t handler);
void interrupt_enable(unsigned line);
void interrupt_disable(unsigned line);
void interrupt_set(unsigned line);
void interrupt_clr(unsigned line);
int _irq_dispatch(xcpt_frame* frame);

// ---- System-call service (syscall instruction, code in v0) ---------------
void syscalls_init(void);
int syscalls_handler(xcpt_frame* frame);
char* itoa(int value);

// ---- Processor control ---------------------------------------------------
uint32_t CP0_SR_read(void);
void CP0_SR_write(uint32_t v);
uint32_t CP0_CR_read(void);
void CP0_CR_write(uint32_t v);
uint32_t CP0_PRID_read(void);
uint32_t CP0_TR_read(void);
void CP0_TR_write(uint32_t v);
void CP0_TR_write_ptr(uint32_t* p);
void CP0_TR_read_ptr(const uint32_t* p);
void ICACHE_invalidate_all(void);
void ICACHE_invalidate_at(uint32_t addr);
void DCACHE_invalidate_all(void);
void DCACHE_invalidate_at(uint32_t addr);

// ---- Unbuffered diagnostic output on console port 0 ----------------------
int sputs(const char* s);
void print_byte(signed char b);
void print_word(uint32_t w);
void memdump(const void* data, int relative, int width, int count);
void PrintBuffer8(const void* data, int width, int count);

// ---- UARTs ---------------------------------------------------------------
#define UART_TX_BUSY 0x01u
#define UART_RX_READY 0x10u

typedef struct uart_port {
    volatile uint32_t* stat;
    volatile uint32_t* data;
    volatile uint32_t* baud;
} uart_port;

extern const uart_port uart_if[2];

int UART_readchar(const uart_port* uart);
void UART_writechar(const uart_port* uart, int c);

// ---- Text screen ---------------------------------------------------------
#define VGA_READY 0x01u
#define VGA_CLR_SCREEN 0x10u
#define VGA_CLR_LINE 0x20u

typedef struct vga_port {
    volatile uint32_t* ctrl;
    volatile uint32_t* data;
    volatile uint32_t* csr_x;
    volatile uint32_t* csr_y;
} vga_port;

extern const vga_port vga_if;

void cg_writechar(const vga_port* scr, int c);
void cg_set_csr_x(const vga_port* scr, uint32_t x);
void cg_set_csr_y(const vga_port* scr, uint32_t y);
void cg_clr_line(const vga_port* scr);
void cg_clr_screen(const vga_port* scr);
void Screen_clr(void);
void Screen_line_clr(void);
void Screen_csr_set_x(uint32_t x);
void Screen_csr_set_y(uint32_t y);
uint32_t Screen_get_resx(void);
uint32_t Screen_get_resy(void);
uint32_t Screen_get_fps(void);

// ---- PS/2 ports 0 and 1 ------------------------------------------------
#define PS2_TX_READY 0x01u
#define PS2_RX_READY 0x04u
#define PS2_DEV_READY 0x40u

#define PS2_NONE 0
#define PS2_KEYBOARD 1
#define PS2_MOUSE 2

#define PS2_ERR_TIMEOUT ((int)0x81000001)
#define PS2_ERR_NOACK ((int)0x81010000)

typedef struct ps2_port {
    int32_t dev_type;  // what set-up found: PS2_NONE, PS2_KEYBOARD, PS2_MOUSE
    volatile uint32_t* stat;
    volatile uint32_t* data;
} ps2_port;

extern ps2_port ps2_if[2];

int PS2_get_num_if(void);
ps2_port* PS2_get_if(unsigned port);
// Both waits are counted in tries of 1 ms; PS2_ERR_TIMEOUT when they run out
// (the write waits about a second for the transmitter, then sends nothing).
int PS2_byte_write(int port, int byte);
int PS2_byte_read(int port, unsigned tries);
int PS2_flush(int port);
int PS2_cmd(int port, int command, unsigned tries);
int PS2_init(int port);

// ---- Keyboard decoding (scan code set 2, German layout) ------------------
#define KBD_SHIFT 0x01u
#define KBD_ALT 0x02u
#define KBD_CTRL 0x04u

typedef struct keymap_entry {
    uint8_t code;  // make code; 0 only in the end row
    uint8_t normal;
    uint8_t shift;
    uint8_t altgr;
} keymap_entry;

extern const keymap_entry __keymap_german[51];

int con_readchar(const ps2_port* kbd);
int PS2_readchar(const ps2_port* kbd);

// ---- Console ports 0 to 3 ------------------------------------------------
#define CON_NONE 0
#define CON_UART 1
#define CON_PS2 2
#define CON_VGA 3

typedef struct con_channel {
    int32_t type;
    const void* dev;
} con_channel;

int readchar(int port);
void writechar(int port, int c);
void _putchar(int port, int c);
void flush(int port);
int _getchar(void);
int GetPort(int fd);

// ---- GPIO ----------------------------------------------------------------
typedef struct gpio_if {
    volatile uint32_t* base;
} gpio_if;

int gpio_init(gpio_if* gpio, volatile uint32_t* base);
int gpio_clean(gpio_if* gpio);
int gpio_write(gpio_if* gpio, uint32_t mask, uint32_t shift, uint32_t index, uint32_t value);
int gpio_read(gpio_if* gpio, uint32_t mask, uint32_t shift, uint32_t index, uint32_t* value);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(xcpt_frame) == XCPT_FRAME_SIZE, "xcpt_frame is 38 words");
static_assert(offsetof(xcpt_frame, sr) == XCPT_FRAME_SR, "xcpt_frame.sr");
static_assert(offsetof(xcpt_frame, cr) == XCPT_FRAME_CR, "xcpt_frame.cr");
static_assert(offsetof(xcpt_frame, epc) == XCPT_FRAME_EPC, "xcpt_frame.epc");
static_assert(offsetof(xcpt_frame, badaddr) == XCPT_FRAME_BADADDR, "xcpt_frame.badaddr");
static_assert(offsetof(xcpt_frame, reg) == XCPT_FRAME_REG(0), "xcpt_frame.reg");
static_assert(offsetof(xcpt_frame, mdlo) == XCPT_FRAME_MDLO, "xcpt_frame.mdlo");
static_assert(offsetof(xcpt_frame, mdhi) == XCPT_FRAME_MDHI, "xcpt_frame.mdhi");
static_assert(sizeof(uart_port) == 12 && offsetof(uart_port, stat) == 0 && offsetof(uart_port, data) == 4 &&
                  offsetof(uart_port, baud) == 8,
              "uart_port: stat, data, baud");
static_assert(sizeof(vga_port) == 16 && offsetof(vga_port, ctrl) == 0 && offsetof(vga_port, data) == 4 &&
                  offsetof(vga_port, csr_x) == 8 && offsetof(vga_port, csr_y) == 12,
              "vga_port: ctrl, data, csr_x, csr_y");
static_assert(sizeof(ps2_port) == 12 && offsetof(ps2_port, dev_type) == 0 && offsetof(ps2_port, stat) == 4 &&
                  offsetof(ps2_port, data) == 8,
              "ps2_port: dev_type, stat, data");
static_assert(sizeof(keymap_entry) == 4, "keymap_entry is four bytes");
static_assert(sizeof(con_channel) == 8, "con_channel is two words");
static_assert(sizeof(gpio_if) == 4, "gpio_if holds the bank's base");
#endif

#endif
