// The benchmark on our board: console on UART 0 (polled), and optionally the
// interval timer interrupting every TIMER_PERIOD cycles while the workload
// runs, or (AC97_OUTPUT) the AC'97 output stream at 48 kHz interrupting once
// per output word.
#include "workload.h"

#ifndef TIMER_PERIOD
#define TIMER_PERIOD 0
#endif

#define REG(addr) (*(volatile uint32_t*)(addr))

enum {
    kUart0Data = 0xA0010000u,
    kUart0Status = 0xA0010004u,
    kUartTxBusy = 0x01u,
    kTimerControl = 0xA0000018u,
    kTimerFlag = 0xA000001Cu,
    kTimerCount = 0xA0000020u,
    kTimerPeriod = 0xA0000030u,
    kTimerRunWithInterrupt = 3u,
    kStatusIEc = 0x1u,
    kStatusIM7 = 0x8000u,
    kStatusIM5 = 0x2000u,
    kAc97Control = 0xA0040000u,
    kAc97Play = 0x12u,
};

#ifdef AC97_OUTPUT
// The word the exception handler in board_start.S sends on every interrupt.
volatile uint32_t ac97_sample = 0x1234;
#endif

// Counted by the exception handler in board_start.S.
volatile uint32_t timer_ticks;

void board_main(void);
void board_unexpected_exception(void);
void bench_halt(void);

static uint32_t read_cp0_cause(void) {
    uint32_t v;
    __asm__ volatile("mfc0 %0, $13\n\tnop" : "=r"(v));
    return v;
}

static uint32_t read_cp0_epc(void) {
    uint32_t v;
    __asm__ volatile("mfc0 %0, $14\n\tnop" : "=r"(v));
    return v;
}

static void write_cp0_status(uint32_t v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v) : "memory"); }

static void wait_transmitter_idle(void) {
    while (REG(kUart0Status) & kUartTxBusy) {}
}

void console_putc(char c) {
    wait_transmitter_idle();
    REG(kUart0Data) = (uint8_t)c;
}

void board_main(void) {
    if (TIMER_PERIOD != 0) {
        REG(kTimerControl) = 0;
        REG(kTimerCount) = 0;
        REG(kTimerPeriod) = TIMER_PERIOD;
        REG(kTimerFlag) = 1;
        REG(kTimerControl) = kTimerRunWithInterrupt;
        write_cp0_status(kStatusIM7 | kStatusIEc);
    }
#ifdef AC97_OUTPUT
    REG(kAc97Control) = kAc97Play;
#ifdef AC97_MASKED
    // The stream runs and requests line 5, which stays masked: every frame
    // is a stop, none takes an interrupt.
    write_cp0_status(kStatusIM7 | kStatusIEc);
#else
    write_cp0_status(kStatusIM5 | kStatusIEc);
#endif
#endif
    uint32_t checksum = workload_run();
#ifdef AC97_OUTPUT
    write_cp0_status(0);
    REG(kAc97Control) = 0;
#endif
    if (TIMER_PERIOD != 0) {
        write_cp0_status(0);
        REG(kTimerControl) = 0;
        report_decimal("ticks", timer_ticks);
    }
    report_hex("checksum", checksum);
    wait_transmitter_idle();
}

void board_unexpected_exception(void) {
    write_cp0_status(0);
    report_hex("unexpected exception, cause", read_cp0_cause());
    report_hex("epc", read_cp0_epc());
    wait_transmitter_idle();
    bench_halt();
}
