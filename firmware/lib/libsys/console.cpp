// Console ports 0 to 3: each pairs one input and one output channel of two
// fixed tables. All console I/O is polled.
#include "libsys.h"
#include "uart_steps.h"

namespace {

// The keyboard channels of ports 2 and 3 get their PS/2 records with the
// PS/2 driver; until then they carry none.
const con_channel con_if_in[4] = {
    {CON_UART, &uart_if[0]},
    {CON_UART, &uart_if[1]},
    {CON_PS2, nullptr},
    {CON_PS2, nullptr},
};

const con_channel con_if_out[4] = {
    {CON_UART, &uart_if[0]},
    {CON_UART, &uart_if[1]},
    {CON_VGA, &vga_if},
    {CON_NONE, nullptr},
};

const uart_port *as_uart(const con_channel &ch) { return static_cast<const uart_port *>(ch.dev); }
const vga_port *as_screen(const con_channel &ch) { return static_cast<const vga_port *>(ch.dev); }

constexpr int kLineFeed = 0x0A;
constexpr int kCarriageReturn = 0x0D;

}  // namespace

extern "C" {

int readchar(int port) {
    for (;;) {
        const con_channel &ch = con_if_in[port];
        if (ch.type == CON_UART) {
            int c = uart_receive_step(as_uart(ch));
            if (c >= 0) return static_cast<int8_t>(c);
        }
    }
}

void writechar(int port, int c) {
    const con_channel &ch = con_if_out[port];
    switch (ch.type) {
    case CON_UART:
        if (ch.dev != nullptr) uart_transmit_step(as_uart(ch), c);
        break;
    case CON_VGA:
        cg_writechar(as_screen(ch), c);
        break;
    default:
        break;
    }
}

void _putchar(int port, int c) {
    const con_channel &ch = con_if_out[port];
    switch (ch.type) {
    case CON_UART:
        if (ch.dev == nullptr) return;
        if (static_cast<int8_t>(c) == kLineFeed) uart_transmit_step(as_uart(ch), kCarriageReturn);
        uart_transmit_step(as_uart(ch), c);
        break;
    case CON_VGA:
        // A line end on the screen: the line feed, a clear of the new line,
        // then back to its first column.
        cg_writechar(as_screen(ch), c);
        if (static_cast<int8_t>(c) == kLineFeed) {
            cg_clr_line(as_screen(ch));
            cg_writechar(as_screen(ch), kCarriageReturn);
        }
        break;
    default:
        break;
    }
}

void flush(int port) {
    const con_channel &ch = con_if_in[port];
    if (ch.type != CON_UART || ch.dev == nullptr) return;
    // A NUL ends the draining; whatever follows it stays for the reader.
    for (;;) {
        int c = uart_receive_step(as_uart(ch));
        if (c <= 0) return;
    }
}

int _getchar(void) { return readchar(0); }

int GetPort(int fd) { return (fd == 0 || fd == 1) ? 0 : 2; }

}  // extern "C"
