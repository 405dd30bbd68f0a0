/*
 * Carries bytes between the register pair and the plugged device, one at a time, each as a
 * scheduled event. A nonzero tx_event_ or rx_event_ means a byte is on the line, and rx_full_
 * means one waits to be read. start_reception() checks all three, so extra calls to it do no harm.
 */
#include "dev/ps2_port.h"

namespace boardsim {

using R = Register<Ps2Port>;

// Status is quiet because reading it changes nothing; a data read takes the byte and may start the
// next one.
const R Ps2Port::kRegisters[] = {
    R::single<&Ps2Port::read_data, &Ps2Port::write_data>("data", kData),
    R::single<&Ps2Port::read_status, &Ps2Port::write_status>("status", kStatus).quiet(),
};

Ps2Port::Ps2Port(std::string_view name, Scheduler& sched, uint64_t cpu_hz)
    : RegisterDevice(name, kRegisters), sched_(sched), line_clock_(cpu_hz, kLineClockHz),
      byte_cycles_(line_clock_.cycles_nearest(kBitsPerByte)) {}

Ps2Port::~Ps2Port() {
    cancel_events();
    if (device_) device_->attach(nullptr);
}

Cycle Ps2Port::cycles_for_us(uint64_t microseconds) const { return line_clock_.cycles_in_us(microseconds); }

void Ps2Port::plug(Ps2Device* device) {
    // A transfer in progress dies with the old connection.
    cancel_events();
    if (device_) device_->attach(nullptr);
    device_ = device;
    if (device_) device_->attach(this);
    start_reception();
}

void Ps2Port::device_gone() {
    cancel_events();
    device_ = nullptr;
}

uint32_t Ps2Port::read_status() {
    uint32_t v = 0;
    if (!tx_busy()) v |= kTxReady;
    if (rx_full_) v |= kRxReady;
    if (dev_ready_) v |= kDevReady;
    return v;
}

uint32_t Ps2Port::read_data() {
    if (!rx_full_) return 0;
    rx_full_ = false;
    start_reception();
    return rx_byte_;
}

void Ps2Port::write_data(uint32_t v) {
    if (tx_busy()) {
        ++tx_overruns_;
        return;
    }
    // The byte on its way is still in the device, since only received() calls take_output(), so
    // cancelling the event does not lose it.
    if (rx_event_) {
        sched_.cancel(rx_event_);
        rx_event_ = 0;
    }
    auto byte = static_cast<uint8_t>(v);
    tx_event_ = sched_.schedule_in(byte_cycles_, [this, byte] { transmitted(byte); });
}

void Ps2Port::transmitted(uint8_t byte) {
    // Cleared first, or start_reception() below would find the line still busy and not start the
    // device's reply.
    tx_event_ = 0;
    if (device_) device_->host_sent(byte);
    start_reception();
}

void Ps2Port::start_reception() {
    if (!device_ || tx_busy() || rx_full_ || rx_event_ || !device_->has_output()) return;
    rx_event_ = sched_.schedule_in(byte_cycles_, [this] { received(); });
}

void Ps2Port::received() {
    rx_event_ = 0;
    // The device may have emptied its buffer while the byte was on its way.
    if (!device_ || !device_->has_output()) return;
    rx_full_ = true;
    rx_byte_ = device_->take_output();  // may offer more output: it waits until the read
}

void Ps2Port::cancel_events() {
    if (tx_event_) sched_.cancel(tx_event_);
    if (rx_event_) sched_.cancel(rx_event_);
    tx_event_ = rx_event_ = 0;
}

}  // namespace boardsim
