// A console UART: data, status and baud-rate registers; a transmitter that
// is busy for one byte time per byte, and a receive line feeding a FIFO.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>

#include "core/byte_sink.h"
#include "core/scheduler.h"
#include "dev/register_device.h"

namespace boardsim {

// Behaviour the board leaves open, decided here:
// - A store to data while TX_BUSY is set loses the byte (the transmitter's
//   holding register is full); tx_overruns() counts such stores, so a test
//   can prove the firmware always waits for TX_BUSY to clear.
// - The receive FIFO holds kRxFifoDepth bytes. Bytes the host sends wait on
//   the line and arrive one byte time apart; while the FIFO is full the line
//   holds its next byte back (hardware flow control), so nothing is lost, and
//   that byte arrives one byte time after the firmware makes room.
// - A load of data with the FIFO empty reads 0 and takes nothing.
// - Status is read-only: a store to it is a bus error, like any access that
//   is not a whole word.
// - The baud-rate register is plain storage: the emulated byte time is fixed
//   by the board configuration.
class Uart : public RegisterDevice<Uart> {
public:
    static constexpr uint32_t kData = 0x0, kStatus = 0x4, kBaud = 0x8;
    static constexpr uint32_t kTxBusy = 0x01, kRxReady = 0x10;
    static constexpr size_t kRxFifoDepth = 16;
    // The window each UART decodes; offsets past the three registers are
    // bus errors.
    static constexpr uint32_t kWindowSize = 0x100;

    Uart(std::string_view name, Scheduler& sched, Cycle byte_cycles);

    // Host side.
    void set_sink(ByteSink* sink) { sink_ = sink; }  // nullptr: bytes vanish
    void receive(std::string_view bytes);  // queue on the receive line
    size_t line_pending() const { return line_.size(); }
    size_t fifo_level() const { return fifo_.size(); }
    bool tx_busy() const { return tx_busy_; }
    uint64_t tx_overruns() const { return tx_overruns_; }
    uint64_t bytes_sent() const { return bytes_sent_; }
    // Status reads that found no byte waiting: the host uses this to notice
    // that the firmware is idle, polling for input.
    uint64_t empty_polls() const { return empty_polls_; }
    // Called at each such read, from inside the load (it may stop the CPU
    // there); an empty function: none.
    void set_empty_poll_hook(std::function<void()> hook) { empty_poll_hook_ = std::move(hook); }
    Cycle byte_cycles() const { return byte_cycles_; }

private:
    uint32_t read_data();
    void write_data(uint32_t v);
    uint32_t read_status();
    uint32_t peek_status(uint64_t& stable_until);
    bool peek_quiet(uint32_t offset, uint32_t& value, uint64_t& stable_until) override;
    void count_status_reads(uint64_t n);
    uint32_t read_baud() { return baud_; }
    void write_baud(uint32_t v) { baud_ = v; }

    void tx_done() { tx_busy_ = false; }
    void start_line();  // schedule the next byte's arrival, if any waits
    void line_delivers();  // a byte reaches the FIFO

    static const Register<Uart> kRegisters[];

    Scheduler& sched_;
    Cycle byte_cycles_;
    ByteSink* sink_ = nullptr;
    bool tx_busy_ = false;
    uint64_t tx_overruns_ = 0;
    uint64_t bytes_sent_ = 0;
    uint64_t empty_polls_ = 0;
    std::function<void()> empty_poll_hook_;
    uint32_t baud_ = 0;
    std::deque<uint8_t> line_;
    std::deque<uint8_t> fifo_;
    bool line_busy_ = false;  // a byte is on its way to the FIFO
};

}  // namespace boardsim
