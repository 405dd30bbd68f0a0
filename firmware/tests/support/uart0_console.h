// UART 0 by polling: the console of a test image.
#pragma once

// Sends one byte once the transmitter can take it.
void uart0_put(char byte);
// Waits for a received byte and takes it.
char uart0_get();
