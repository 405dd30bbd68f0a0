// A device on a PS/2 port (keyboard or mouse): what every such device does
// with the bytes it is sent, the bytes it queues for the host, and the fault
// modes tests give it.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/scheduler.h"

namespace boardsim {

// The port as a plugged-in device sees it.
class Ps2Line {
public:
    virtual Scheduler& scheduler() = 0;
    virtual Cycle cycles_for_us(uint64_t microseconds) const = 0;
    // The device has a byte for the host; the port takes it when it can.
    virtual void device_has_output() = 0;
    // The device is being destroyed while plugged in: the port forgets it.
    virtual void device_gone() = 0;

protected:
    ~Ps2Line() = default;
};

// What a test makes a device do wrong.
struct Ps2Faults {
    // A refused byte is answered with `answer` (nothing at all when empty)
    // instead of being obeyed; the device then waits for a new command.
    struct Refusal {
        uint8_t byte;  // command or argument byte
        unsigned occurrence = 0;  // 1: its first arrival, 2: its second...; 0: every time
        std::optional<uint8_t> answer = 0xFE;
    };

    bool silent = false;  // takes every byte, never sends one
    uint8_t self_test_result = 0xAA;  // 0xFC: the self-test failed
    bool self_test_hangs = false;  // Reset is acknowledged, then nothing comes
    std::vector<Refusal> refusals;
};

// Behaviour decided here for both devices:
// - Answers are queued the moment a byte arrives; the port paces them at one
//   byte time each.
// - Every command byte except Resend empties the output buffer first, as real
//   devices do, so the answer is the next thing the host reads. Argument
//   bytes (the n of ED n) do not.
// - Reset answers FA at once and its self-test result after the self-test
//   delay (settable; 300 ms, within what real devices take). A failed
//   self-test sends its byte and no identifier after it.
// - Resend repeats the last byte that reached the host, or sends nothing if
//   none has yet.
// - Host input (keys, mouse movement) is queued as whole events and enters
//   the kOutputDepth-byte output buffer only while the device reports and the
//   whole event fits: a typist who goes faster than the line waits, nothing
//   is lost. A plugged-in device starts idle, past its power-on self-test.
class Ps2Device {
public:
    static constexpr size_t kOutputDepth = 16;
    static constexpr uint32_t kDefaultSelfTestUs = 300'000;
    static constexpr uint8_t kAck = 0xFA, kResend = 0xFE, kSelfTestPassed = 0xAA;
    static constexpr uint8_t kCmdReset = 0xFF, kCmdResend = 0xFE;

    virtual ~Ps2Device();
    Ps2Device(const Ps2Device&) = delete;
    Ps2Device& operator=(const Ps2Device&) = delete;

    // Port side.
    void attach(Ps2Line* line);  // nullptr: unplugged
    void host_sent(uint8_t byte);
    bool has_output() const { return !output_.empty(); }
    uint8_t take_output();

    // Test side.
    void set_faults(Ps2Faults faults);
    const Ps2Faults& faults() const { return faults_; }
    void set_self_test_us(uint32_t us) { self_test_us_ = us; }
    const std::vector<uint8_t>& bytes_received() const { return received_; }
    const std::vector<uint8_t>& bytes_sent() const { return sent_; }
    bool self_testing() const { return self_testing_; }
    // Host input (keys, movement) still waiting to enter the output buffer.
    bool input_waiting() const { return !input_.empty(); }

protected:
    Ps2Device() = default;

    // A command byte other than Reset and Resend. Returns false for a command
    // the device does not know (answered with Resend). expect_argument(cmd)
    // makes the next byte go to argument(cmd, byte).
    virtual bool command(uint8_t cmd) = 0;
    virtual void argument(uint8_t cmd, uint8_t byte) = 0;
    // Reset: back to power-on state, before the self-test starts.
    virtual void power_on_defaults() = 0;
    // Sent after a passed self-test result (the mouse's identifier).
    virtual void after_self_test() {}
    // Whether queued host input may enter the output buffer now.
    virtual bool reporting() const = 0;

    void send(uint8_t byte);
    void send(std::initializer_list<uint8_t> bytes);
    void expect_argument(uint8_t cmd) { pending_command_ = cmd; }
    void queue_input(std::vector<uint8_t> event);
    // The board's time base once the device has been plugged in (nullptr
    // before), and a duration in its cycles.
    Scheduler* scheduler() const { return line_ ? sched_ : nullptr; }
    Cycle cycles_for_us(uint64_t microseconds) const { return line_ ? line_->cycles_for_us(microseconds) : 0; }
    // Moves waiting input into the output buffer; call when reporting() may
    // have turned true.
    void pump_input();

private:
    bool refused(uint8_t byte);
    void reset();
    void self_test_done();
    void cancel_self_test();

    Ps2Line* line_ = nullptr;
    Scheduler* sched_ = nullptr;  // kept past unplugging, to cancel the self-test
    Ps2Faults faults_;
    std::vector<unsigned> refusal_seen_;  // arrivals counted per refusal rule
    uint32_t self_test_us_ = kDefaultSelfTestUs;
    bool self_testing_ = false;
    Scheduler::EventId self_test_event_ = 0;
    std::optional<uint8_t> pending_command_;
    std::optional<uint8_t> last_sent_;
    std::deque<uint8_t> output_;
    std::deque<std::vector<uint8_t>> input_;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> sent_;
};

}  // namespace boardsim
