// A program to debug: the interval timer's interrupt counts ticks into a
// global while main sums a few calls, steps across a branch and waits for
// g_limit ticks; then it turns interrupts off, prints what it saw and ends
// (the board halts in _exit).
#include <stdint.h>
#include <stdio.h>

#include "libsys.h"

extern "C" {
volatile uint32_t g_ticks;  // written by the timer's interrupt handler
volatile uint32_t g_limit = 3;  // ticks main waits for; a debugger may change it
uint32_t g_table[8] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u,
                       0x55555555u, 0x66666666u, 0x77777777u, 0x88888888u};
uint32_t g_sum;

uint32_t branch_probe(uint32_t n);

__attribute__((noinline)) uint32_t scale(uint32_t i) { return g_table[i] / 0x11111111u * 10u; }
}

namespace {

void on_timer(xcpt_frame*) {
    sys_timer_flag = 1;
    g_ticks = g_ticks + 1;
}

}  // namespace

int main() {
    interrupt_register(IRQ_LINE_TIMER, on_timer);
    sys_timer_ctrl = 0;
    sys_timer_count = 0;
    sys_timer_period = 50000;  // 1 ms
    sys_timer_flag = 1;
    sys_timer_ctrl = 3;
    interrupt_enable(IRQ_LINE_TIMER);

    uint32_t sum = 0;
    for (uint32_t i = 0; i < 4; ++i) sum += scale(i);
    g_sum = sum + branch_probe(0);

    while (g_ticks < g_limit) {}
    sys_timer_ctrl = 0;
    interrupt_disable(IRQ_LINE_TIMER);
    CP0_SR_write(CP0_SR_read() & ~1u);  // nothing can wake _exit's loop: the board halts
    printf("gdb target: ticks %u limit %u sum %u\n", static_cast<unsigned>(g_ticks), static_cast<unsigned>(g_limit),
           static_cast<unsigned>(g_sum));
    return 0;
}
