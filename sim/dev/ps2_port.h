// A PS/2 port controller: a data register and a status/control register in
// front of one PS/2 line, with a keyboard, a mouse or nothing plugged in.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/rate.h"
#include "core/scheduler.h"
#include "dev/ps2_device.h"
#include "dev/register_device.h"

namespace boardsim {

// Behaviour the board leaves open, decided here:
// - A byte takes 11 bit times at an 11 kHz line clock, 1 ms, in either
//   direction; the line carries one byte at a time.
// - A store to data while TX_READY is clear loses the byte (counted by
//   tx_overruns()). A store while a device byte is on its way aborts that
//   transfer, as the host inhibiting the clock does: the byte stays with the
//   device, which sends it again once the line is free (unless the command
//   made it empty its buffer).
// - The controller holds one received byte. While it is unread the line is
//   held inhibited and further bytes wait in the device, so nothing is lost;
//   the next byte starts when the data register is read.
// - A load of data with nothing received reads 0 and takes nothing.
// - Of status/control only DEV_READY is writable: plain storage, 0 at power
//   on, with no effect on the line. The other bits read 0 and ignore writes.
// - With no device plugged in, bytes sent complete and vanish; nothing ever
//   arrives.
class Ps2Port : public RegisterDevice<Ps2Port>, private Ps2Line {
public:
    static constexpr uint32_t kData = 0x0, kStatus = 0x4;
    static constexpr uint32_t kWindowSize = 8;
    static constexpr uint32_t kTxReady = 0x01, kRxReady = 0x04, kDevReady = 0x40;
    static constexpr uint64_t kLineClockHz = 11'000;
    static constexpr uint64_t kBitsPerByte = 11;  // start, 8 data, parity, stop

    Ps2Port(std::string_view name, Scheduler& sched, uint64_t cpu_hz);
    ~Ps2Port();
    Ps2Port(const Ps2Port&) = delete;
    Ps2Port& operator=(const Ps2Port&) = delete;

    // The device is not owned; destroying it unplugs it.
    void plug(Ps2Device* device);
    void unplug() { plug(nullptr); }
    Ps2Device* device() const { return device_; }

    Cycle byte_cycles() const { return byte_cycles_; }
    bool tx_busy() const { return tx_event_ != 0; }
    bool rx_full() const { return rx_full_; }
    bool dev_ready() const { return dev_ready_; }
    uint64_t tx_overruns() const { return tx_overruns_; }

private:
    uint32_t read_data();
    void write_data(uint32_t v);
    uint32_t read_status();
    void write_status(uint32_t v) { dev_ready_ = (v & kDevReady) != 0; }

    // Ps2Line
    Scheduler& scheduler() override { return sched_; }
    Cycle cycles_for_us(uint64_t microseconds) const override;
    void device_has_output() override { start_reception(); }
    void device_gone() override;

    void transmitted(uint8_t byte);
    void start_reception();
    void received();
    void cancel_events();

    static const Register<Ps2Port> kRegisters[];

    Scheduler& sched_;
    Rate line_clock_;  // the line's bit clock on the CPU's
    Cycle byte_cycles_;
    Ps2Device* device_ = nullptr;
    Scheduler::EventId tx_event_ = 0;
    Scheduler::EventId rx_event_ = 0;
    bool rx_full_ = false;
    uint8_t rx_byte_ = 0;
    bool dev_ready_ = false;
    uint64_t tx_overruns_ = 0;
};

}  // namespace boardsim
