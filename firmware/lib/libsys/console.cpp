// Console ports 0 to 3: each pairs one input and one output channel of two
// fixed tables. All console I/O is polled.
#include "libsys.h"
#include "uart_steps.h"

namespace {

// The channel tables are private to the console; a debugger (or a test)
// finds them by name among the image's local symbols.
// Ports 2 and 3 read keyboards on the PS/2 ports through the decoder.
const con_channel con_if_in[4] = {
    {CON_UART, &uart_if[0]},
    {CON_UART, &uart_if[1]},
    {CON_PS2, &ps2_if[0]},
    {CON_PS2, &ps2_if[1]},
};

const con_channel con_if_out[4] = {
    {CON_UART, &uart_if[0]},
    {CON_UART, &uart_if[1]},
    {CON_VGA, &vga_if},
    {CON_NONE, nullptr},
};

const uart_port* as_uart(const con_channel& ch) { return static_cast<const uart_port*>(ch.dev); }
const vga_port* as_screen(const con_channel& ch) { return static_cast<const vga_port*>(ch.dev); }
const ps2_port* as_keyboard(const con_channel& ch) { return static_cast<const ps2_port*>(ch.dev); }

constexpr int kLineFeed = 0x0A;
constexpr int kCarriageReturn = 0x0D;

}  // namespace

extern "C" {

// Waits for a character: a byte on a serial line, or a key on a keyboard
// that gives one (prefixes, modifiers and releases give none).
int readchar(int port) {
    for (;;) {
        const con_channel& ch = con_if_in[port];
        int c = -1;
        if (ch.type == CON_UART)
            c = uart_receive_step(as_uart(ch));
        else if (ch.type == CON_PS2)
            c = con_readchar(as_keyboard(ch));
        if (c >= 0) return static_cast<int8_t>(c);
    }
}

void writechar(int port, int c) {
    const con_channel& ch = con_if_out[port];
    switch (ch.type) {
        case CON_UART:
            if (ch.dev != nullptr) uart_transmit_step(as_uart(ch), c);
            break;
        case CON_VGA: cg_writechar(as_screen(ch), c); break;
        default: break;
    }
}

void _putchar(int port, int c) {
    const con_channel& ch = con_if_out[port];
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
        default: break;
    }
}

// A serial line is drained of what waits, up to and including a NUL;
// whatever follows the NUL stays for the reader. A keyboard is drained up
// to the first byte that gives no character, which means waiting for at
// least one byte.
void flush(int port) {
    const con_channel& ch = con_if_in[port];
    if (ch.type == CON_UART) {
        if (ch.dev == nullptr) return;
        while (uart_receive_step(as_uart(ch)) > 0) {}
    } else if (ch.type == CON_PS2) {
        while (con_readchar(as_keyboard(ch)) > 0) {}
    }
}

int _getchar(void) { return readchar(0); }

int GetPort(int fd) { return (fd == 0 || fd == 1) ? 0 : 2; }

}  // extern "C"
