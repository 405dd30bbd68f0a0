/*
 * Checks the UART's registers, byte timing and refused accesses by calling the device directly,
 * with no bus between. The simulated clock moves only when a test advances it, so a status bit can
 * be checked on the cycle before it changes and on the cycle it does. Stored bytes end up in a
 * string sink, while received ones wait on the line and enter the FIFO as time passes.
 */
#include "dev/uart.h"

#include <gtest/gtest.h>

#include <string>

#include "board_time.h"
#include "core/byte_sink.h"

namespace boardsim {
namespace {

// 8N1 takes ten bit times per byte: 50,000,000 * 10 / 115,200 is about 4340.3, cut to whole
// cycles.
constexpr Cycle kByte = 4340;  // 115200 baud 8N1 at 50 MHz

struct UartTest : ::testing::Test {
    test::BoardTime t;
    Uart uart{"uart0", t.sched, kByte};
    StringSink sink;

    UartTest() { uart.set_sink(&sink); }

    uint32_t load(uint32_t offset) {
        // A filler no test expects, so a read that succeeds without setting v is noticed.
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(uart.read(offset, 4, v)) << "offset " << offset;
        return v;
    }
    void store(uint32_t offset, uint32_t v) { EXPECT_TRUE(uart.write(offset, 4, v)); }
    uint32_t status() { return load(Uart::kStatus); }
    // What the firmware's polled getchar does.
    std::string drain() {
        // Time stands still in this loop, so it collects what the FIFO held at the call and ends
        // once the loads have emptied it.
        std::string got;
        while (status() & Uart::kRxReady) got.push_back(static_cast<char>(load(Uart::kData)));
        return got;
    }
};

TEST_F(UartTest, StoreSendsLowByteAndIsBusyForExactlyOneByteTime) {
    EXPECT_EQ(status() & Uart::kTxBusy, 0u);
    t.advance_to(100);
    store(Uart::kData, 0xFFFFFFC3);  // a sign-extended char
    // The sink has the byte at once; only the busy bit lasts until cycle 100 + 4340 = 4440.
    EXPECT_EQ(sink.text(), "\xC3");
    EXPECT_NE(status() & Uart::kTxBusy, 0u);
    t.advance_to(100 + kByte - 1);
    EXPECT_NE(status() & Uart::kTxBusy, 0u);
    t.advance_to(100 + kByte);
    EXPECT_EQ(status() & Uart::kTxBusy, 0u);
    store(Uart::kData, 'k');
    EXPECT_EQ(sink.text(), "\xC3k");
    EXPECT_EQ(uart.tx_overruns(), 0u);
}

TEST_F(UartTest, StoreWhileBusyIsLostAndCounted) {
    store(Uart::kData, 'a');
    store(Uart::kData, 'b');
    t.advance(kByte);
    store(Uart::kData, 'c');
    EXPECT_EQ(sink.text(), "ac");
    EXPECT_EQ(uart.tx_overruns(), 1u);
    EXPECT_EQ(uart.bytes_sent(), 2u);
}

TEST_F(UartTest, ReceivedBytesArriveOneByteTimeApartAndLoadTakesThem) {
    uart.receive("hi");
    EXPECT_EQ(status() & Uart::kRxReady, 0u);
    t.advance(kByte - 1);
    EXPECT_EQ(status() & Uart::kRxReady, 0u);
    t.advance(1);
    EXPECT_NE(status() & Uart::kRxReady, 0u);
    EXPECT_EQ(load(Uart::kData), uint32_t{'h'});
    EXPECT_EQ(status() & Uart::kRxReady, 0u);  // taken
    t.advance(kByte);
    EXPECT_EQ(load(Uart::kData), uint32_t{'i'});
    EXPECT_EQ(status() & Uart::kRxReady, 0u);
    EXPECT_EQ(load(Uart::kData), 0u);  // empty FIFO reads 0
}

TEST_F(UartTest, FullFifoHoldsTheLineBackAndLosesNothing) {
    std::string input;
    for (int i = 0; i < 40; ++i) input.push_back(static_cast<char>('A' + i % 26));
    uart.receive(input);
    t.advance(kByte * 100);  // far longer than 40 byte times
    EXPECT_EQ(uart.fifo_level(), Uart::kRxFifoDepth);
    EXPECT_EQ(uart.line_pending(), input.size() - Uart::kRxFifoDepth);

    std::string got = drain();
    EXPECT_EQ(got, input.substr(0, Uart::kRxFifoDepth));
    // The waiting byte comes one byte time after room was made.
    t.advance(kByte - 1);
    EXPECT_EQ(status() & Uart::kRxReady, 0u);
    t.advance(1);
    got += drain();
    // Each round lets the emptied FIFO fill again; the cap of ten turns a stuck line into a failed
    // comparison below, not an endless loop.
    for (int round = 0; round < 10 && uart.line_pending() > 0; ++round) {
        t.advance(kByte * 100);
        got += drain();
    }
    EXPECT_EQ(got, input);
}

TEST_F(UartTest, ReceiveLineAndTransmitterAreIndependent) {
    uart.receive("x");
    store(Uart::kData, 'y');
    t.advance(kByte);
    // The whole word is compared, so this also shows the transmitter idle again: both directions
    // took the same 4340 cycles side by side.
    EXPECT_EQ(status(), Uart::kRxReady);
    EXPECT_EQ(sink.text(), "y");
}

TEST_F(UartTest, BaudRegisterIsPlainStorageAndKeepsTheByteTime) {
    store(Uart::kBaud, 9600);
    EXPECT_EQ(load(Uart::kBaud), 9600u);
    store(Uart::kData, 'z');
    // At a real 9600 baud a byte would take about 52,083 cycles, and the transmitter would still
    // be busy here.
    t.advance(kByte);
    EXPECT_EQ(status() & Uart::kTxBusy, 0u);
}

TEST_F(UartTest, NonWordAccessesUnknownOffsetsAndStatusWritesAreBusErrors) {
    uint32_t v = 0;
    // clang-format off
    struct Case { uint32_t offset; unsigned size; bool write; };
    // clang-format on
    const Case cases[] = {
        {Uart::kData, 1, true}, {Uart::kData, 1, false}, {Uart::kStatus, 2, false}, {Uart::kStatus, 4, true},
        {0xC, 4, false},        {0x10, 4, true},         {0xFC, 4, false},
    };
    for (const Case& c : cases) {
        bool ok = c.write ? uart.write(c.offset, c.size, 0x41) : uart.read(c.offset, c.size, v);
        EXPECT_FALSE(ok) << "offset " << c.offset << " size " << c.size << " write " << c.write;
    }
    // The refused one-byte store of 0x41 to the data register must not have sent an 'A'.
    EXPECT_EQ(sink.text(), "");
}

}  // namespace
}  // namespace boardsim
