// Test image of the board support library: the real start-up and library,
// a main that records what it was given, and probes the host tests call by
// symbol from libsys_test_idle.
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libsys.h"

extern "C" {

// ---- what main saw ---------------------------------------------------------
int g_main_argc;
const char* g_main_argv0;
uint32_t g_bss_probe[64];  // zero-initialised data the host reads back
char g_scratch[256];  // host-written test data
gpio_if g_gpio;

// The host calls probes from here.
__attribute__((noinline)) void libsys_test_idle(void) {
    for (;;) {}
}

// Keeps the processor busy for a while, so console input has time to arrive.
void wait_loop(uint32_t iterations) {
    for (volatile uint32_t i = 0; i < iterations; ++i) {}
}

int main(int argc, char** argv) {
    g_main_argc = argc;
    g_main_argv0 = argv[0];
    printf("libsys test: main\n");
    fflush(stdout);
    libsys_test_idle();
    return 0;
}

// ---- interrupt probes ------------------------------------------------------
uint32_t g_irq_log[16];  // lines in the order their handlers ran
uint32_t g_irq_log_len;
uint32_t g_probe_saved[12];
uint32_t g_regs_after[34];
uint32_t g_spin_sp;
uint32_t g_frames[2];  // frame addresses of the two spin interrupts
uint32_t g_frame_sp[2];  // reg[29] of those frames
uint32_t g_frame_count;
xcpt_frame g_first_frame;  // the frame of the first spin interrupt, as saved
int g_rewrite_frame;  // the last spin interrupt inverts the frame's registers
uint32_t g_live_status_in_handler;
int g_mask_in_frame;
volatile uint32_t g_hilo_factor = 0x12345;
volatile uint32_t g_hilo_sink;

extern char irq_spin_loop[];
int do_syscall(uint32_t code, uint32_t a0, uint32_t a1);

// Software lines are acknowledged in Cause; a device line, which the host
// raises and no handler here can lower, is masked for the interrupted code.
static void log_line(unsigned line, xcpt_frame* frame) {
    if (g_irq_log_len < 16) g_irq_log[g_irq_log_len++] = line;
    if (line < 2)
        interrupt_clr(line);
    else
        frame->sr &= ~(0x100u << line);
}

}  // extern "C"

template <unsigned Line>
static void log_handler(xcpt_frame* frame) {
    log_line(Line, frame);
}

static constexpr irq_handler_t kLoggers[8] = {
    log_handler<0>, log_handler<1>, log_handler<2>, log_handler<3>,
    log_handler<4>, log_handler<5>, log_handler<6>, log_handler<7>,
};

extern "C" {

void irq_probe_register_loggers(void) {
    g_irq_log_len = 0;
    for (unsigned line = 0; line < 8; ++line) interrupt_register(line, kLoggers[line]);
}

// Raises both software lines while interrupts are off, so one exception
// finds both pending. Returns how many handlers ran.
uint32_t irq_probe_two_soft_lines(void) {
    irq_probe_register_loggers();
    CP0_SR_write(CP0_SR_read() & ~1u);
    interrupt_enable(0);
    interrupt_enable(1);
    interrupt_set(1);
    interrupt_set(0);
    CP0_SR_write(CP0_SR_read() | 1u);
    interrupt_disable(0);
    interrupt_disable(1);
    return g_irq_log_len;
}

// Unmasks lines 5 and 7 together while interrupts are off, so whatever the
// host has raised on them is taken in one exception. Returns how many
// handlers ran.
uint32_t irq_probe_device_lines(void) {
    irq_probe_register_loggers();
    CP0_SR_write(CP0_SR_read() & ~1u);
    interrupt_enable(5);
    interrupt_enable(7);
    CP0_SR_write(CP0_SR_read() | 1u);
    return g_irq_log_len;
}

static void mask_self_handler(xcpt_frame* frame) {
    interrupt_clr(1);
    if (g_mask_in_frame)
        frame->sr &= ~(0x100u << 1);
    else
        interrupt_disable(1);
    g_live_status_in_handler = CP0_SR_read();
}

// Line 1's handler masks its own line, in the frame or in the live Status;
// returns Status after the return from the exception.
uint32_t irq_probe_mask_line1(int in_frame) {
    g_mask_in_frame = in_frame;
    interrupt_register(1, mask_self_handler);
    interrupt_enable(1);
    interrupt_set(1);
    uint32_t after = CP0_SR_read();
    interrupt_disable(1);
    return after;
}

static void syscall_handler_probe(xcpt_frame*) {
    interrupt_clr(1);
    do_syscall(4, reinterpret_cast<uint32_t>("nested "), 0);
}

void irq_probe_nested_syscall(void) {
    interrupt_register(1, syscall_handler_probe);
    interrupt_enable(1);
    interrupt_set(1);
    interrupt_disable(1);
    sputs("after\n");
}

static void spin_timer_handler(xcpt_frame* frame) {
    sys_timer_flag = 1;
    g_hilo_sink = g_hilo_factor * 0x9E3779B9u;  // clobbers HI and LO
    if (frame->epc != reinterpret_cast<uint32_t>(irq_spin_loop)) return;
    if (g_frame_count == 0) g_first_frame = *frame;
    if (g_frame_count < 2) {
        g_frames[g_frame_count] = reinterpret_cast<uint32_t>(frame);
        g_frame_sp[g_frame_count] = frame->reg[29];
        ++g_frame_count;
    }
    if (g_frame_count == 2) {
        sys_timer_ctrl = 0;
        frame->epc += 8;  // leave the spin loop
        if (g_rewrite_frame) {
            // Every register the return reloads, except sp, comes back inverted.
            for (unsigned n = 1; n < 32; ++n)
                if (n != 26 && n != 27 && n != 29) frame->reg[n] = ~frame->reg[n];
            frame->mdhi = ~frame->mdhi;
            frame->mdlo = ~frame->mdlo;
        }
    }
}

// Starts the interval timer on line 7 with a short period, then runs the
// register check across its interrupts; with `rewrite` the handler changes
// the registers in the frame on the way out.
void irq_spin_registers(void);
void irq_probe_registers(uint32_t period, int rewrite) {
    g_frame_count = 0;
    g_rewrite_frame = rewrite;
    interrupt_register(7, spin_timer_handler);
    sys_timer_ctrl = 0;
    sys_timer_count = 0;
    sys_timer_period = period;
    sys_timer_flag = 1;
    sys_timer_ctrl = 3;
    interrupt_enable(7);
    irq_spin_registers();
    interrupt_disable(7);
}

// Out-of-range and ordinary line operations, as Status shows them after.
uint32_t irq_probe_status_after_enable(unsigned line) {
    interrupt_enable(line);
    return CP0_SR_read();
}

uint32_t irq_probe_status_after_disable(unsigned line) {
    interrupt_disable(line);
    return CP0_SR_read();
}

// Status as it reads back after CP0_SR_write(v) (the host's call restores
// Status on return, so the probe reads it from inside).
uint32_t cp0_probe_status_after_write(uint32_t v) {
    CP0_SR_write(v);
    return CP0_SR_read();
}

// ---- exception probes ------------------------------------------------------
static int g_handler_result;
static int returning_handler(xcpt_frame* frame) {
    frame->epc += 4;
    return g_handler_result;
}

// Registers a handler for the break exception that skips the break and
// returns `result`; then executes a break.
void xcpt_probe_break_with_result(int result) {
    g_handler_result = result;
    xcpt_register(9, returning_handler);
    __asm__ volatile("break");
    xcpt_register(9, nullptr);
}

// Leaves text in stdout's buffer, then breaks with no handler for it.
void fault_break(void);
void xcpt_probe_break_with_pending_stdout(void) {
    printf("left in stdout");
    fault_break();
}

// ---- descriptor and exit probes -------------------------------------------
uint32_t g_fstat_blksize;
uint32_t g_fstat_other_bytes_changed;

static bool within(size_t at, size_t field, size_t size) { return at >= field && at < field + size; }

// fstat on a stat record full of 0xAA bytes: returns st_mode, leaves
// st_blksize in g_fstat_blksize and counts the changed bytes of every other
// field.
uint32_t fstat_probe(int fd) {
    struct stat st;
    memset(&st, 0xAA, sizeof st);
    int r = fstat(fd, &st);
    g_fstat_blksize = static_cast<uint32_t>(st.st_blksize);
    g_fstat_other_bytes_changed = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&st);
    for (size_t i = 0; i < sizeof st; ++i) {
        if (within(i, offsetof(struct stat, st_mode), sizeof st.st_mode) ||
            within(i, offsetof(struct stat, st_blksize), sizeof st.st_blksize))
            continue;
        if (bytes[i] != 0xAA) ++g_fstat_other_bytes_changed;
    }
    return r == 0 ? static_cast<uint32_t>(st.st_mode) : 0xFFFFFFFFu;
}

// Leaves text in the buffers of stdout and of stderr (the screen; fully
// buffered here, as the C library leaves it unbuffered), then ends through
// _exit.
void exit_probe_pending(void) {
    static char stderr_buffer[64];
    setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
    printf("pending stdout");
    fputs("on screen", stderr);
    sputs("[before exit]");
    _exit(3);
}

}  // extern "C"
