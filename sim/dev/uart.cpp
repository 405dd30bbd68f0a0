/*
 * Moves bytes both ways through scheduled events one byte time apart. Received bytes queue on the
 * line, and start_line() and line_delivers() keep one delivery in flight, feeding the FIFO until
 * it fills; a load from the full FIFO restarts the chain. A transmitted byte goes to the sink at
 * once, and the busy flag then lasts one byte time.
 */
#include "dev/uart.h"

namespace boardsim {

using R = Register<Uart>;

// Data is not quiet because a load removes a byte.
const R Uart::kRegisters[] = {
    R::single<&Uart::read_data, &Uart::write_data>("data", kData),
    R::single<&Uart::read_status, nullptr>("status", kStatus).quiet<&Uart::peek_status, &Uart::count_status_reads>(),
    R::single<&Uart::read_baud, &Uart::write_baud>("baud", kBaud).quiet(),
};

Uart::Uart(std::string_view name, Scheduler& sched, Cycle byte_cycles)
    : RegisterDevice(name, kRegisters), sched_(sched), byte_cycles_(byte_cycles ? byte_cycles : 1) {}

uint32_t Uart::read_data() {
    if (fifo_.empty()) return 0;
    uint8_t byte = fifo_.front();
    bool was_full = fifo_.size() == kRxFifoDepth;
    fifo_.pop_front();
    // Going from 16 bytes to 15 needs this restart; below that, a delivery is already scheduled or
    // the line is empty.
    if (was_full) start_line();  // flow control releases the waiting byte
    return byte;
}

void Uart::write_data(uint32_t v) {
    if (tx_busy_) {
        ++tx_overruns_;
        return;
    }
    ++bytes_sent_;
    if (sink_) sink_->put(static_cast<uint8_t>(v & 0xFF));
    tx_busy_ = true;
    sched_.schedule_in(byte_cycles_, [this] { tx_done(); });
}

uint32_t Uart::read_status() {
    uint64_t until = 0;
    uint32_t s = peek_status(until);
    if (fifo_.empty()) {
        ++empty_polls_;
        if (empty_poll_hook_) empty_poll_hook_();
    }
    return s;
}

uint32_t Uart::peek_status(uint64_t&) { return (tx_busy_ ? kTxBusy : 0) | (fifo_.empty() ? 0 : kRxReady); }

void Uart::count_status_reads(uint64_t n) {
    // Books n polls at once without calling the hook; peek_quiet() declines while a hook is set
    // and the FIFO is empty.
    if (fifo_.empty()) empty_polls_ += n;
}

// With the empty-poll hook set, a poll of the empty receiver has an effect.
bool Uart::peek_quiet(uint32_t offset, uint32_t& value, uint64_t& stable_until) {
    if (empty_poll_hook_ && fifo_.empty()) return false;
    return RegisterDevice::peek_quiet(offset, value, stable_until);
}

void Uart::receive(std::string_view bytes) {
    for (char c : bytes) line_.push_back(static_cast<uint8_t>(c));
    start_line();
}

void Uart::start_line() {
    if (line_busy_ || line_.empty() || fifo_.size() >= kRxFifoDepth) return;
    line_busy_ = true;
    sched_.schedule_in(byte_cycles_, [this] { line_delivers(); });
}

void Uart::line_delivers() {
    line_busy_ = false;
    // Flow control: the byte only leaves the line when the FIFO has room.
    if (fifo_.size() < kRxFifoDepth && !line_.empty()) {
        fifo_.push_back(line_.front());
        line_.pop_front();
    }
    start_line();
}

}  // namespace boardsim
