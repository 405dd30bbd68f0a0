// The UART's receive and transmit steps, shared by the UART record
// operations and the console so both make the same register traffic.
#ifndef LIBSYS_UART_STEPS_H
#define LIBSYS_UART_STEPS_H

#include "libsys.h"

// One receive step: -1 when no byte waits, else the byte (0 to 255).
inline int uart_receive_step(const uart_port* uart) {
    if ((*uart->stat & UART_RX_READY) == 0) return -1;
    return static_cast<int>(*uart->data & 0xFFu);
}

// Wait while the transmitter is busy, then store the character
// sign-extended from 8 bits.
inline void uart_transmit_step(const uart_port* uart, int c) {
    while (*uart->stat & UART_TX_BUSY) {}
    *uart->data = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
}

#endif
