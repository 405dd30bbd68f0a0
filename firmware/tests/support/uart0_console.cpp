#include "uart0_console.h"

#include <stdint.h>

namespace {

// UART 0's registers: single aligned word accesses only.
struct Uart0 {
    static constexpr uintptr_t kBase = 0xA0010000u;
    static constexpr uintptr_t kData = kBase + 0x0;  // store: send; load: take a byte
    static constexpr uintptr_t kStatus = kBase + 0x4;
    static constexpr uint32_t kTxBusy = 0x01;
    static constexpr uint32_t kRxReady = 0x10;
};

volatile uint32_t& reg(uintptr_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

}  // namespace

void uart0_put(char byte) {
    while (reg(Uart0::kStatus) & Uart0::kTxBusy) {}
    reg(Uart0::kData) = static_cast<uint8_t>(byte);
}

char uart0_get() {
    while (!(reg(Uart0::kStatus) & Uart0::kRxReady)) {}
    return static_cast<char>(reg(Uart0::kData) & 0xFF);
}
