// UART driver: polled, one byte at a time through the data register.
#include "libsys.h"
#include "uart_steps.h"

extern "C" {

const uart_port uart_if[2] = {
    {&sys_uart_stat, &sys_uart_data, &sys_uart_baud},
    {&sys_uart1_stat, &sys_uart1_data, &sys_uart1_baud},
};

int UART_readchar(const uart_port* uart) {
    if (uart == nullptr) return -1;
    return uart_receive_step(uart);
}

void UART_writechar(const uart_port* uart, int c) {
    if (uart == nullptr) return;
    uart_transmit_step(uart, c);
}

}  // extern "C"
