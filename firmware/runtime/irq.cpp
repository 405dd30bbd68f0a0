// Interrupt lines 0 to 7: one handler each, served in ascending line order.
#include "libsys.h"

namespace {

// Private to this source; a debugger or test finds it by name among the
// image's local symbols.
irq_handler_t g_irq_handler[8];

constexpr unsigned kLines = 8;

// IMn in Status and IPn in Cause.
uint32_t line_bit(unsigned line) { return (0x100u << line) & 0xFFFFu; }

}  // namespace

extern "C" {

void interrupt_register(unsigned line, irq_handler_t handler) {
    if (line >= kLines) return;
    g_irq_handler[line] = handler;
}

void interrupt_enable(unsigned line) {
    if (line >= kLines) return;
    CP0_SR_write(CP0_SR_read() | line_bit(line));
}

void interrupt_disable(unsigned line) {
    if (line >= kLines) return;
    CP0_SR_write(CP0_SR_read() & ~line_bit(line));
}

void interrupt_set(unsigned line) {
    if (line >= kLines) return;
    CP0_CR_write(CP0_CR_read() | line_bit(line));
}

void interrupt_clr(unsigned line) {
    if (line >= kLines) return;
    CP0_CR_write(CP0_CR_read() & ~line_bit(line));
}

int _irq_dispatch(xcpt_frame* frame) {
    // The lines pending and unmasked when the exception was taken, from the
    // frame; a line that rises during the pass waits for the next exception.
    // Lines are visited in ascending order and the walk ends after the
    // highest pending one; four quiet low lines (the software lines and the
    // first hardware ones, usually idle) are passed in one step.
    uint32_t pending = ((frame->sr & frame->cr) >> 8) & 0xFFu;
    irq_handler_t* slot = g_irq_handler;
    if ((pending & 0xFu) == 0) {
        pending >>= 4;
        slot += 4;
    }
    for (; pending != 0; pending >>= 1, ++slot) {
        if ((pending & 1u) == 0) continue;
        irq_handler_t handler = *slot;
        if (handler != nullptr) handler(frame);
    }
    return 0;
}

}  // extern "C"
